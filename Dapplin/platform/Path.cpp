/*
 * Pure string work on POSIX paths. Only lexicallyNormal resolves "." and ".."; the other functions
 * compare or cut the text as given, so they rely on callers passing plainly spelled paths.
 */
#include "Dapplin/platform/Path.hpp"

#include <vector>

namespace dapplin {

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string lexicallyNormal(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // With no further "/", end becomes the size and start moves past it, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      // "/a/../../b" gives "/b": the second ".." finds the list empty and is dropped.
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  std::string normal;
  for (const auto component : components) {
    normal += '/';
    normal += component;
  }
  return normal.empty() ? "/" : normal;
}

std::string childPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path != "/") path += '/';
  path += name;
  return path;
}

std::string parentFolder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string lastComponent(std::string_view path) {
  if (path == "/") return "/";
  // Without a "/", npos + 1 wraps to 0 and the whole path is returned.
  return std::string(path.substr(path.rfind('/') + 1));
}

bool isInside(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  // The size test keeps the index in range, and the "/" test stops "/ab" from counting as inside
  // "/a".
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace dapplin
