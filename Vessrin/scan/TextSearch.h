#pragma once

// The scan of one file: does some line of it hold the search string. The
// workers call fileContains; containsString is the same scan with its
// arguments by value. Both are defined in TextSearch.cpp.

#include "NeedleMatcher.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace FileSystem {
class BlockReader;
class Root;
} // namespace FileSystem

namespace vessrin::detail {

// The scan reads a file in blocks of this size, which stay well inside the
// core's own cache; a smaller file in one block of its own size.
constexpr size_t scanBlockSize = size_t{64} * 1024;

// The room a worker reads its files into, kept from file to file. It grows
// only as far as the worker's files need: many workers of small files cost
// little memory.
class ScanBuffer {
public:
    // At least `size` bytes; what they held is not kept.
    char* room(size_t size)
    {
        if (size > size_) {
            // Cleared, so that its pages are there before the reads: the
            // system fills them faster than pages it must first find.
            bytes_.reset(new char[size]());
            size_ = size;
        }
        return bytes_.get();
    }

private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
};

// What ends a scan before its next block, as if the text were not there:
// either signal, once set; a null one never is.
struct ScanStop {
    const std::atomic<bool>* search = nullptr; // the search was stopped
    const std::atomic<bool>* found = nullptr;  // another worker found the text in the same file
    bool now() const
    {
        return (search != nullptr && search->load(std::memory_order_relaxed)) ||
               (found != nullptr && found->load(std::memory_order_relaxed));
    }
};

// True when some line of the file `fileName`, of any length and whatever
// bytes it holds, contains the text `prepared` finds. The file is read once,
// in blocks, into `buffer`, and no further than the first match; opened as
// given, or as `root` opens it. A worker prepares the matcher and its buffer
// once for all its files. `unreadable` becomes why the file could not be
// opened or read to where the answer is known (an errno value), else 0.
// Once `stop` is set, false at the next block.
bool fileContains(const NeedleMatcher& prepared, const std::string& fileName, ScanBuffer& buffer,
                  const FileSystem::Root* root, int& unreadable, const std::atomic<bool>* stop = nullptr);

// The scan of fileContains over what `reader` reads, for a text that is not
// empty and holds no line end. `unreadable` becomes why a read failed, if
// one did.
bool readerContains(const NeedleMatcher& prepared, FileSystem::BlockReader& reader, ScanBuffer& buffer, ScanStop stop,
                    int& unreadable);
// Whether the reader of a scan for `prepared` passes over holes.
bool skipsHoles(const NeedleMatcher& prepared);

} // namespace vessrin::detail

// The scan of fileContains, its arguments by value, for no root.
bool containsString(std::string _input, std::string _fileName);
