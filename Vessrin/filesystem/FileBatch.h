#pragma once

// A worker's next files opened together, and the start of each read, in one
// round trip to the system where it batches calls (io_uring on Linux); else
// each file is opened as its turn comes, as a reader alone opens it. The
// answer is the same either way. Private to the library.

#include "SearchFileSystem.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace FileSystem {

class FileBatch {
public:
    // The most files open together: a worker's share of paths at a time.
    static constexpr size_t most = 16;

    // For the files below `root` (none: every file is opened as it comes).
    explicit FileBatch(const Root* root);
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Whether files are opened together here: false where the system
    // refuses io_uring or one of its calls, or cannot confine an open below
    // the root in one call, and when VESSRIN_IO_URING=off (for tests).
    bool batches() const;
    // Opens the first `most` of `paths` and, of each regular file that
    // `firstBytes` hold, reads it, as a BlockReader of (path, root,
    // skipHoles) would.
    void open(const std::vector<std::string>& paths, bool skipHoles, size_t firstBytes);
    // The reader of the `i`th path of the last open, taken once, before
    // the next open.
    std::unique_ptr<BlockReader> take(size_t i);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace FileSystem
