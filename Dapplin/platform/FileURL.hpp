#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dapplin {

// A URL as the reader meets it: mostly file URLs read from Finder ("AXURL") or from the
// shared favourites list, but a value read from Finder may carry any scheme, which
// isFileURL tells apart. Holds the scheme (lower case), the host and the percent-decoded
// path exactly as the URL gives them; nothing touches the file system. Parsing uses GLib's
// URI splitter. A plain value; any thread.
class FileURL {
 public:
  // Parses an absolute URL string ("file:///Users/me/My%20Folder/"). Absent when the text
  // has no scheme, holds an invalid percent escape, or decodes to a path containing NUL.
  static std::optional<FileURL> parse(std::string_view text);

  // The file URL of an absolute POSIX path, kept as given (a folder's path should end in
  // "/", as the platform's folder URLs do).
  static FileURL fromPath(std::string_view path);

  const std::string& scheme() const { return schemeName; }
  const std::string& host() const { return hostName; }

  // Scheme "file" with an empty host or "localhost".
  bool isFileURL() const;

  // The path ends in "/": the URL names a folder.
  bool hasDirectoryPath() const;

  // The last component of the path, trailing slashes ignored: "Data" for "/Volumes/Data/";
  // "/" for the root; empty for an empty path.
  std::string lastPathComponent() const;

  // The same URL with "." and ".." components resolved and repeated slashes collapsed; ".."
  // at the root stays at the root. A trailing "/" is kept.
  FileURL standardized() const;

  // The decoded POSIX path without a trailing "/"; the root stays "/".
  std::string path() const;

  // The URL as a string again, the path percent-encoded where needed.
  std::string absoluteString() const;

  bool operator==(const FileURL&) const = default;

 private:
  FileURL(std::string scheme, std::string host, std::string path);

  std::string schemeName;
  std::string hostName;
  std::string decodedPath;
};

}  // namespace dapplin
