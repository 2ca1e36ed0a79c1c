#pragma once

// Opens and reads of many files at once, through io_uring: queued, submitted
// together, and their results taken one by one as they come. Private to the
// library.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vessrin::detail::posix {

class UringFiles {
public:
    // A ring for `depth` calls in flight at a time.
    explicit UringFiles(unsigned depth);
    // Cancels what has not begun and waits for the rest, closing what it
    // opened: the system fills the reads' buffers until they end.
    ~UringFiles();
    UringFiles(const UringFiles&) = delete;
    UringFiles& operator=(const UringFiles&) = delete;

    // False where the system refuses io_uring (a seccomp filter, a
    // container's profile, kernel.io_uring_disabled, an old kernel) or lacks
    // one of the calls, where the library was built without liburing, and
    // once a submission failed.
    bool usable() const;
    // Queues the open of `name` from `directory` as openat2 with `flags` and
    // RESOLVE_NO_SYMLINKS, as the confined open does, or a read of up to
    // `size` bytes from the start of `fd` into `buffer`; false when no more
    // fit. `tag` tells its result apart.
    bool queueOpen(int directory, const char* name, int flags, std::uint64_t tag);
    bool queueRead(int fd, char* buffer, std::size_t size, std::uint64_t tag);
    // Submits what is queued, waits for the next call to end, and gives its
    // tag and result (a descriptor or a count read, or -errno); false when
    // none is in flight.
    bool next(std::uint64_t& tag, long& result);

    // The ring itself, where liburing is built in.
    struct Ring;

private:
    std::unique_ptr<Ring> ring_;
};

} // namespace vessrin::detail::posix
