#pragma once

// The text of a file specification as the file-system layer and the
// patterns take it apart and put it together. A separator is a slash or a
// backslash in both builds.

#include <string>
#include <string_view>

namespace FileSystem {

// The parts of a file specification that the patterns compare, as views into
// it (Path::getName and Path::getExt give them as strings): the last
// component, that component up to its first dot, and the extension as
// written, after the last dot, empty when that dot belongs to a directory.
std::string_view componentOf(std::string_view fileSpec);
std::string_view baseNameOf(std::string_view fileSpec);
std::string_view extensionOf(std::string_view fileSpec);

// Whether `path` ends in a slash or a backslash, judged by characters: in a
// double-byte code page of the Windows build, the second byte of a character
// may be a backslash's. Each backend defines it.
bool endsInSeparator(const std::string& path);

// `directory`, `separator` and `name` in one allocation; with
// `reuseOwnSeparator`, a directory that ends in a separator (see
// endsInSeparator) gets none more.
std::string joinPath(const std::string& directory, char separator, std::string_view name, bool reuseOwnSeparator);

// Appends to `path` what joinPath puts after the directory.
void appendToPath(std::string& path, char separator, std::string_view name, bool reuseOwnSeparator);

// The path a search saves for `name`, listed in `directory`: joined by the
// backend's own separator, "/" (a root 'dir/' gives 'dir//name': nothing is
// normalised) or "\" (none more after a directory that ends in one: a
// Windows root such as "\" or "C:\" would otherwise name a network path).
std::string joinedPath(const std::string& directory, std::string_view name);
// Appends to `path` what joinedPath puts after the directory, so that a walk
// keeps one path that grows and shrinks by a name. Each backend defines it.
void appendName(std::string& path, std::string_view name);

} // namespace FileSystem
