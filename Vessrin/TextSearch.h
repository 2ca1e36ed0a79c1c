#pragma once

// The scan of one file: does some line of it hold the search string. The
// workers call fileContains; containsString is the same scan with its
// arguments by value. Both are defined in TextSearch.cpp.

#include "NeedleMatcher.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace FileSystem {
class BlockReader;
class Root;
} // namespace FileSystem

// The scan reads a file in blocks of this size, which stay well inside the
// core's own cache.
constexpr size_t scanBlockSize = size_t{64} * 1024;

// True when some line of the file `fileName`, of any length and whatever
// bytes it holds, contains the text `prepared` finds. The file is read once,
// in blocks, into `buffer`, and no further than the first match; opened as
// given, or as `root` opens it. A worker prepares the matcher and its buffer
// once for all its files. `unreadable` becomes why the file could not be
// opened or read to where the answer is known (an errno value), else 0.
bool fileContains(const NeedleMatcher& prepared, const std::string& fileName, std::vector<char>& buffer,
                  const FileSystem::Root* root, int& unreadable);

// The scan of fileContains over what `reader` reads, for a text that is not
// empty and holds no line end; false as soon as `stop`, if given, is set.
// `unreadable` becomes why a read failed, if one did.
bool readerContains(const NeedleMatcher& prepared, FileSystem::BlockReader& reader, std::vector<char>& buffer,
                    const std::atomic<bool>* stop, int& unreadable);
// Whether the reader of a scan for `prepared` passes over holes.
bool skipsHoles(const NeedleMatcher& prepared);

bool containsString(std::string _input, std::string _fileName);
