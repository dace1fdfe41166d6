#pragma once

#include <string>
#include <string_view>

namespace dapplin {

// The path arithmetic every layer shares, on the letters alone: nothing here touches the
// file system, so a symbolic link is a name like any other. Paths are POSIX paths; where a
// rule below speaks of a plain spelling it means an absolute path with no empty, "." or ".."
// components and no trailing "/" (except "/" itself), as the readers and the walker keep
// them. A plain value; any thread.

// `path` starts at the root.
bool isAbsolutePath(std::string_view path);

// `path` without the "/" at its end, any number of them; "/" stays "/".
std::string withoutTrailingSlash(std::string path);

// The plain spelling of an absolute path: "." and empty components dropped, each ".."
// taking the component before it away (".." of the root is the root), as the shell's
// `cd -L` works it out. The folders that hold the cache and the settings refuse such
// components, so "$HOME/./.cache" and "/home/u/../u/.cache" must reach them spelled plainly.
std::string lexicallyNormal(std::string_view path);

// `name` inside `folder`: "/a" + "b" is "/a/b", "/" + "b" is "/b".
std::string childPath(std::string_view folder, std::string_view name);

// The folder holding `path`: the path without its last component. A top-level path and "/"
// give "/"; a path with no "/" at all names a file in the current folder, so ".".
std::string parentFolder(std::string_view path);

// The last component of a plainly spelled path, as a sidebar or a title shows a folder;
// "/" for the root, the whole of a path with no "/".
std::string lastComponent(std::string_view path);

// `path` lies strictly inside `folder`: it begins with the folder followed by "/";
// everything absolute but "/" itself lies inside "/". A folder does not lie inside itself.
bool isInside(std::string_view path, std::string_view folder);

}  // namespace dapplin
