/*
 * Splits a URL into scheme, host and path with GLib and keeps the path percent-decoded. Decoding
 * happens once on the way in, in parse, and escaping once on the way out, in absoluteString, so
 * the methods between them work on plain path text. User info, port, query and fragment are not
 * kept. standardized returns a new URL and leaves this one unchanged.
 */
#include "Dapplin/platform/FileURL.hpp"

#include <glib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace dapplin {
namespace {

// GLib allocates these strings, so g_free has to release them, not delete.
struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<char, GFreeDeleter>;

}  // namespace

FileURL::FileURL(std::string scheme, std::string host, std::string path)
    : schemeName(std::move(scheme)), hostName(std::move(host)), decodedPath(std::move(path)) {}

std::optional<FileURL> FileURL::parse(std::string_view text) {
  const std::string owned(text);
  // GLib gets a NUL-terminated string, so an embedded NUL would silently cut the URL short there.
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  // Nothing decoded here, so that an invalid escape anywhere fails the parse and the path
  // is decoded exactly once below.
  const gboolean ok = g_uri_split(owned.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, &host,
                                  nullptr, &path, nullptr, nullptr, nullptr);
  // Ownership is taken before ok is tested, so each return below frees the strings.
  OwnedText schemeText(scheme), hostText(host), pathText(path);
  if (!ok || !schemeText || *schemeText == '\0') return std::nullopt;
  // Decoding fails for "%00", which no POSIX path can hold.
  OwnedText decoded(g_uri_unescape_string(pathText ? pathText.get() : "", nullptr));
  if (!decoded) return std::nullopt;
  std::string hostString = hostText ? std::string(hostText.get()) : std::string();
  return FileURL(schemeText.get(), std::move(hostString), decoded.get());
}

FileURL FileURL::fromPath(std::string_view path) { return FileURL("file", "", std::string(path)); }

bool FileURL::isFileURL() const {
  return schemeName == "file" &&
         (hostName.empty() || g_ascii_strcasecmp(hostName.c_str(), "localhost") == 0);
}

bool FileURL::hasDirectoryPath() const { return !decodedPath.empty() && decodedPath.back() == '/'; }

std::string FileURL::lastPathComponent() const {
  std::string_view rest(decodedPath);
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest == "/") return "/";
  const auto slash = rest.rfind('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

FileURL FileURL::standardized() const {
  const bool absolute = !decodedPath.empty() && decodedPath.front() == '/';
  bool directory = hasDirectoryPath();
  std::vector<std::string_view> parts;
  std::string_view rest(decodedPath);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;
    if (part == ".") {
      directory = directory || rest.empty();
    } else if (part == "..") {
      // A final "." or ".." names a folder even without a slash after it: "/a/b/.." gives "/a/".
      directory = directory || rest.empty();
      // A ".." with no name before it to cancel is dropped in an absolute path but kept in a
      // relative one, so "../../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  // An empty result, as from "a/..", gets no slash, since that would turn a relative path into the
  // root.
  if (directory && !result.empty() && result.back() != '/') result += '/';
  return FileURL(schemeName, hostName, std::move(result));
}

std::string FileURL::path() const {
  std::string result = decodedPath;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string FileURL::absoluteString() const {
  // "?", "#" and "%" are missing from the allowed set, so a folder "a?b" is written "a%3Fb" and
  // parses back as path, not query.
  OwnedText escaped(g_uri_escape_string(decodedPath.c_str(), "/!$&'()*+,;=:@", FALSE));
  std::string result = schemeName + ":";
  if (!hostName.empty() || schemeName == "file") result += "//" + hostName;
  result += escaped.get();
  return result;
}

}  // namespace dapplin
