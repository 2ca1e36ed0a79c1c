/*
 * Cuts a large file into ranges that several workers scan at once, for a yes-or-no answer or for
 * its lines. The worker that takes the file lists a Shared from its own stack in open_, scans
 * ranges itself and returns only when its helpers are through. Helpers find the file in that list,
 * and an atomic counter deals out the ranges. One mutex guards the list and the counts of helpers
 * and sharers. A worker makes its Member first, calls help between files and finish after its
 * last.
 */
#include "SharedScans.h"

#include "SearchFileSystem.h"
#include "TextSearch.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace vessrin::detail {

SharedScans::SharedScans(std::size_t workers, std::function<void(std::size_t)> wantHelpers,
                         const std::atomic<bool>* stop)
    : workers_(workers),
      wantHelpers_(std::move(wantHelpers)),
      stop_(stop)
{
}

bool SharedScans::fileContains(const NeedleMatcher& prepared, const std::string& fileName, ScanBuffer& buffer,
                               const FileSystem::Root* root, int& unreadable, FileSystem::BlockReader* opened)
{
    const std::string& text = prepared.needle();
    if (opened == nullptr && (workers_ < 2 || text.empty() || text.find('\n') != std::string::npos))
        return vessrin::detail::fileContains(prepared, fileName, buffer, root, unreadable, stop_);
    unreadable = 0;
    std::optional<FileSystem::BlockReader> own;
    // `own` must outlive share: `shared` refers to this reader, and helpers compare theirs with
    // it.
    FileSystem::BlockReader& reader = opened != nullptr ? *opened : own.emplace(fileName, root, skipsHoles(prepared));
    if (!reader.isOpen()) {
        unreadable = reader.error();
        return false;
    }
    if (workers_ < 2 || reader.size() < sharedFrom)
        return readerContains(prepared, reader, buffer, ScanStop{stop_}, unreadable);

    Shared shared(fileName, reader, reader.size());
    share(shared, reader, prepared, buffer);
    // A match settles the answer even when another range could not be read.
    if (shared.matched.load())
        return true;
    unreadable = shared.error.load();
    return false;
}

void SharedScans::fileLines(const NeedleMatcher& prepared, const std::string& fileName, ScanBuffer& buffer,
                            const FileSystem::Root* root, const vessrin::detail::LineLimits& limits,
                            vessrin::detail::FoundLines& into, int& unreadable)
{
    unreadable = 0;
    if (limits.perFile == 0 || prepared.needle().find('\n') != std::string::npos)
        return;
    // Holes are read: a line that spans one holds its NUL bytes.
    FileSystem::BlockReader reader(fileName, root);
    if (!reader.isOpen()) {
        unreadable = reader.error();
        return;
    }
    if (workers_ < 2 || reader.size() < sharedFrom) {
        vessrin::detail::scanLines(prepared, reader, buffer, ScanStop{stop_}, limits, {}, into, unreadable);
        return;
    }
    Shared shared(fileName, reader, reader.size(), &limits);
    share(shared, reader, prepared, buffer);
    // `found` is indexed by range, so the lines join in file order whichever worker ended first.
    for (const auto& range : shared.found)
        into.append(range, limits.perFile);
    unreadable = shared.error.load();
}

void SharedScans::share(Shared& shared, FileSystem::BlockReader& reader, const NeedleMatcher& prepared,
                        ScanBuffer& buffer)
{
    {
        CheckedLock lock(mutex_);
        open_.push_back(&shared);
        anyOpen_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    // Called with the mutex released. A file of 33 MiB has 5 ranges: 8 workers give 4 helpers, 3
    // workers give 2.
    if (wantHelpers_)
        wantHelpers_(std::min(shared.ranges, workers_) - 1);
    scanRanges(shared, reader, prepared, buffer);
    retire(shared);
    // The helpers read the file's name from here until they are through.
    CheckedLock lock(mutex_);
    // `shared` lies on the caller's stack, so it must outlast its helpers. Once retired it gains
    // no new ones, and the count only falls.
    while (helpingOf(shared) > 0)
        changed_.wait(lock.native());
}

void SharedScans::help(const NeedleMatcher& prepared, ScanBuffer& buffer, const FileSystem::Root* root)
{
    // Without an open file this costs no lock. The list is checked again under the mutex, as the
    // last file may be retired in between.
    if (!anyOpen_.load(std::memory_order_acquire))
        return;
    Shared* shared = nullptr;
    {
        CheckedLock lock(mutex_);
        if (open_.empty())
            return;
        shared = open_.front();
        // Counted under the lock that found it listed, so the offering worker cannot see zero and
        // destroy `shared` in between.
        ++helpingOf(*shared);
    }
    // Gives the count back on an exception too. Declared before the reader, it is destroyed after
    // it.
    struct Through {
        SharedScans& scans;
        Shared& shared;
        ~Through()
        {
            {
                CheckedLock lock(scans.mutex_);
                --scans.helpingOf(shared);
            }
            // Touches only the scans: at a count of zero the offering worker may already have
            // destroyed `shared`.
            scans.changed_.notify_all();
        }
    } through{*this, *shared};
    // Each worker opens the file itself: descriptors are not shared
    // between the workers' tables. Its name may lead to another file by
    // now, renamed over it: that one is not the answer's.
    FileSystem::BlockReader reader(shared->file, root, shared->lines == nullptr && skipsHoles(prepared));
    // Without retiring it, finish would pick the same file again and again. Workers already
    // scanning go on, as they take ranges from `next`, not from the list.
    if (reader.readsSameFileAs(shared->first))
        scanRanges(*shared, reader, prepared, buffer);
    else
        retire(*shared);
}

void SharedScans::scanRanges(Shared& shared, FileSystem::BlockReader& reader, const NeedleMatcher& prepared,
                             ScanBuffer& buffer)
{
    // Every range has lines to find; only one is needed to find the text.
    const ScanStop stop{stop_, shared.lines == nullptr ? &shared.matched : nullptr};
    for (;;) {
        // Each number goes to one worker, so found[range] needs no lock.
        const std::size_t range = shared.next.fetch_add(1);
        if (range >= shared.ranges || stop.now())
            break;
        const std::size_t begin = range * rangeSize;
        int unreadable = 0;
        if (shared.lines != nullptr) {
            // From the byte before the range, which tells whether a line starts at it.
            reader.limitTo(begin == 0 ? 0 : begin - 1, shared.size);
            const vessrin::detail::LineRange lines{begin, std::min(shared.size, begin + rangeSize)};
            vessrin::detail::scanLines(prepared, reader, buffer, stop, *shared.lines, lines, shared.found[range],
                                       unreadable);
        } else {
            // A match that starts in a range ends within the text's length of it.
            const std::size_t overlap = prepared.needle().size() - 1;
            // For a text of 5 bytes the first range is read to 8388612: a match starting at its
            // last byte, 8388607, ends just there.
            reader.limitTo(begin, std::min(shared.size, begin + rangeSize + overlap));
            if (readerContains(prepared, reader, buffer, stop, unreadable)) {
                shared.matched.store(true);
                break;
            }
        }
        // Reset for each range, because a failed exchange overwrites it. Only a zero error is
        // replaced, so the first one stays.
        int none = 0;
        if (unreadable != 0)
            shared.error.compare_exchange_strong(none, unreadable);
    }
    retire(shared);
}

// Several workers may retire the same file; after the first there is nothing left to remove.
void SharedScans::retire(Shared& shared)
{
    CheckedLock lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), &shared), open_.end());
    anyOpen_.store(!open_.empty(), std::memory_order_release);
}

void SharedScans::leave()
{
    {
        CheckedLock lock(mutex_);
        --sharers_;
    }
    // The last sharer to leave must wake those waiting in finish, who can then return.
    changed_.notify_all();
}

SharedScans::Member::Member(SharedScans& scans) : scans_(scans)
{
    // Counted as it starts, so that a worker the system could not start is
    // never waited for.
    CheckedLock lock(scans_.mutex_);
    ++scans_.sharers_;
}

SharedScans::Member::~Member()
{
    if (!left_)
        scans_.leave();
}

void SharedScans::Member::finish(const NeedleMatcher& prepared, ScanBuffer& buffer, const FileSystem::Root* root)
{
    // Keeps the destructor from lowering the count a second time.
    left_ = true;
    // Before the wait: workers still counted here would wait for each other forever.
    scans_.leave();
    CheckedLock lock(scans_.mutex_);
    for (;;) {
        while (scans_.open_.empty() && scans_.sharers_ > 0)
            scans_.changed_.wait(lock.native());
        if (scans_.open_.empty())
            return;
        // help takes this mutex itself.
        lock.unlock();
        scans_.help(prepared, buffer, root);
        lock.lock();
    }
}

} // namespace vessrin::detail
