/*
 * Opens and reads files through an io_uring ring, many calls at a time, each known by a tag its
 * caller chose. queueOpen and queueRead only fill submission entries; next hands all of them to
 * the kernel in one call and then waits for one result, in whatever order the calls end. The ring
 * stays null where it cannot be set up, and a failed submission or wait marks it broken; usable()
 * tells both. Queueing and next need a ring that was set up.
 */
#include "posix/UringFiles.h"

#include "posix/SystemCalls.h"

#if VESSRIN_HAVE_URING
#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>

#include <cerrno>
#include <cstring>
#endif

namespace vessrin::detail::posix {

#if VESSRIN_HAVE_URING

struct UringFiles::Ring {
    io_uring ring;
    unsigned depth = 0;
    unsigned queued = 0;
    unsigned inFlight = 0;
    // Read by the kernel when an open is submitted.
    open_how how;
    // Once the system failed a submission, nothing more is asked of it.
    bool broken = false;
};

namespace {

// Reads and opens are told apart by the tag's top bit; the cancel's tag has
// it too.
constexpr std::uint64_t readBit = std::uint64_t{1} << 63;
constexpr std::uint64_t cancelTag = ~std::uint64_t{0};

bool supportsAll(io_uring& ring)
{
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    const bool all = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT2) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ);
    if (probe != nullptr)
        io_uring_free_probe(probe);
    return all;
}

// An entry for one more call, or null when queued and running calls fill the depth: with a depth
// of 8, 3 queued and 5 in flight refuse the next. The destructor's cancel goes around this limit.
io_uring_sqe* room(UringFiles::Ring& ring)
{
    if (ring.broken || ring.queued + ring.inFlight >= ring.depth)
        return nullptr;
    return io_uring_get_sqe(&ring.ring);
}

// Submits what is queued; a call the system did not take is never taken
// later, so the ring is given up.
void submit(UringFiles::Ring& ring)
{
    if (ring.queued == 0)
        return;
    int taken;
    do
        taken = io_uring_submit(&ring.ring);
    while (taken == -EINTR);
    // With 5 queued and 3 taken, the ring is broken but 3 count as in flight, so their results can
    // still be collected; the other 2 never give one.
    if (taken < 0 || static_cast<unsigned>(taken) < ring.queued)
        ring.broken = true;
    ring.inFlight += taken > 0 ? static_cast<unsigned>(taken) : 0;
    ring.queued = 0;
}

// The next call that ends: false when none is in flight or the wait fails.
bool complete(UringFiles::Ring& ring, std::uint64_t& tag, long& result)
{
    while (ring.inFlight > 0) {
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe(&ring.ring, &cqe);
        if (waited == -EINTR || waited == -EAGAIN)
            continue;
        if (waited < 0) {
            ring.broken = true;
            return false;
        }
        tag = io_uring_cqe_get_data64(cqe);
        result = cqe->res;
        io_uring_cqe_seen(&ring.ring, cqe);
        --ring.inFlight;
        return true;
    }
    return false;
}

} // namespace

UringFiles::UringFiles(unsigned depth)
{
    auto ring = std::make_unique<Ring>();
    // Room for the cancel besides the calls.
    if (io_uring_queue_init(depth + 1, &ring->ring, 0) != 0)
        return;
    if (!supportsAll(ring->ring)) {
        io_uring_queue_exit(&ring->ring);
        return;
    }
    ring->depth = depth;
    std::memset(&ring->how, 0, sizeof ring->how);
    ring->how.resolve = RESOLVE_NO_SYMLINKS;
    // Set only after every check has passed, so a setup that failed leaves nothing for the
    // destructor to undo.
    ring_ = std::move(ring);
}

UringFiles::~UringFiles()
{
    if (!ring_)
        return;
    Ring& ring = *ring_;
    submit(ring);
    if (ring.inFlight > 0) {
        if (io_uring_sqe* sqe = io_uring_get_sqe(&ring.ring)) {
            io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
            io_uring_sqe_set_data64(sqe, cancelTag);
            ++ring.queued;
            submit(ring);
        }
    }
    std::uint64_t tag;
    long result;
    while (complete(ring, tag, result)) {
        // An open that ended unclaimed leaves a descriptor that only this loop can close. Results
        // of reads and of the cancel are no descriptors, and their top bit keeps them out.
        if ((tag & readBit) == 0 && result >= 0)
            sys::close(static_cast<int>(result));
    }
    io_uring_queue_exit(&ring.ring);
}

bool UringFiles::usable() const
{
    return ring_ && !ring_->broken;
}

bool UringFiles::queueOpen(int directory, const char* name, int flags, std::uint64_t tag)
{
    io_uring_sqe* sqe = room(*ring_);
    if (sqe == nullptr)
        return false;
    // Queued opens all point at this one struct, so those that go out in one submission must have
    // the same flags.
    ring_->how.flags = static_cast<std::uint64_t>(flags);
    io_uring_prep_openat2(sqe, directory, name, &ring_->how);
    io_uring_sqe_set_data64(sqe, tag & ~readBit);
    ++ring_->queued;
    return true;
}

bool UringFiles::queueRead(int fd, char* buffer, std::size_t size, std::uint64_t tag)
{
    io_uring_sqe* sqe = room(*ring_);
    if (sqe == nullptr)
        return false;
    // Reads from offset 0, wherever the descriptor stands; the buffer must live until the result
    // arrives.
    io_uring_prep_read(sqe, fd, buffer, static_cast<unsigned>(size), 0);
    io_uring_sqe_set_data64(sqe, tag | readBit);
    ++ring_->queued;
    return true;
}

bool UringFiles::next(std::uint64_t& tag, long& result)
{
    submit(*ring_);
    if (!complete(*ring_, tag, result))
        return false;
    // A read queued with tag 5 comes back as 5, just as an open would, so the caller's own tags
    // must tell them apart, below the top bit.
    tag &= ~readBit;
    return true;
}

#else

struct UringFiles::Ring {};

UringFiles::UringFiles(unsigned) {}

UringFiles::~UringFiles() = default;

bool UringFiles::usable() const
{
    return false;
}

bool UringFiles::queueOpen(int, const char*, int, std::uint64_t)
{
    return false;
}

bool UringFiles::queueRead(int, char*, std::size_t, std::uint64_t)
{
    return false;
}

bool UringFiles::next(std::uint64_t&, long&)
{
    return false;
}

#endif

} // namespace vessrin::detail::posix
