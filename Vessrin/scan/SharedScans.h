#pragma once

#include "LineScan.h"
#include "NeedleMatcher.h"
#include "TextSearch.h"
#include "ThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace FileSystem {
class BlockReader;
class Root;
} // namespace FileSystem

namespace vessrin::detail {

// The large files of one run of the worker pool, each scanned by several
// workers at once: the worker that takes such a file cuts it into ranges,
// each overlapping the next by the text's length less one, and every worker
// that comes by between its own files takes ranges too, until one finds the
// text or none is left. A file of a few ranges or less is scanned by its
// worker alone, as fileContains scans it. In the line mode every range is
// scanned for its lines, and the worker that took the file puts them
// together, numbered across the ranges.
class SharedScans {
public:
    // `workers` is the number of workers meant to call in; each that does
    // is a Member of it while it runs. `wantHelpers`, if given, is told how
    // many more workers could help as soon as a file is offered, before its
    // first range is read, so that a pool can start them. Once `stop` (if
    // given) is set, every scan ends at its next block, as fileContains's does.
    explicit SharedScans(std::size_t workers, std::function<void(std::size_t helpers)> wantHelpers = {},
                         const std::atomic<bool>* stop = nullptr);
    SharedScans(const SharedScans&) = delete;
    SharedScans& operator=(const SharedScans&) = delete;

    // The answer of fileContains, with help for a large file; from `opened`
    // when the file's batch opened it (for a text that is not empty and
    // holds no line end).
    bool fileContains(const NeedleMatcher& prepared, const std::string& fileName, ScanBuffer& buffer,
                      const FileSystem::Root* root, int& unreadable, FileSystem::BlockReader* opened = nullptr);
    // The lines of the file that hold the text, as scanLines finds them in
    // the whole file, with help for a large one; none for a text with a line
    // end (the file is not opened).
    void fileLines(const NeedleMatcher& prepared, const std::string& fileName, ScanBuffer& buffer,
                   const FileSystem::Root* root, const vessrin::detail::LineLimits& limits,
                   vessrin::detail::FoundLines& into, int& unreadable);
    // Takes ranges of a file another worker is scanning, if there is one.
    void help(const NeedleMatcher& prepared, ScanBuffer& buffer, const FileSystem::Root* root);

    // One worker's part: when it has taken its last file it helps the
    // others until no file can be shared any more. One that ends otherwise
    // (it failed) leaves without helping.
    class Member {
    public:
        explicit Member(SharedScans& scans);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

        void finish(const NeedleMatcher& prepared, ScanBuffer& buffer, const FileSystem::Root* root);

    private:
        SharedScans& scans_;
        bool left_ = false;
    };

    // A file is cut into ranges of this size once it holds several of them.
    static constexpr std::size_t rangeSize = std::size_t{8} << 20;
    static constexpr std::size_t sharedFrom = 4 * rangeSize;

private:
    struct Shared {
        Shared(const std::string& f, const FileSystem::BlockReader& r, std::size_t s,
               const vessrin::detail::LineLimits* l = nullptr)
            : file(f),
              first(r),
              size(s),
              ranges((s + rangeSize - 1) / rangeSize),
              lines(l),
              found(l == nullptr ? 0 : ranges)
        {
        }
        const std::string& file;
        const FileSystem::BlockReader& first; // the offering worker's: what a helper must read too
        const std::size_t size;
        const std::size_t ranges;
        // In the line mode, the limits, and each range's lines, written by
        // the worker that scans it alone.
        const vessrin::detail::LineLimits* const lines;
        std::vector<vessrin::detail::FoundLines> found;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> matched{false};
        std::atomic<int> error{0}; // why a range could not be read, the first

        // Under the scans' mutex_: touched only through helpingOf, which says so.
        int helping = 0;
    };

    // How many helpers still read `shared`.
    int& helpingOf(Shared& shared) VESSRIN_REQUIRES(mutex_) { return shared.helping; }

    // Offers `shared` to the other workers, scans its ranges with them and
    // waits until every one that helped is through.
    void share(Shared& shared, FileSystem::BlockReader& reader, const NeedleMatcher& prepared, ScanBuffer& buffer);
    // Scans ranges of `shared` until one holds the text (in the line mode,
    // until) none is left.
    void scanRanges(Shared& shared, FileSystem::BlockReader& reader, const NeedleMatcher& prepared, ScanBuffer& buffer);
    // No more ranges of `shared` are handed out.
    void retire(Shared& shared);
    void leave();

    CheckedMutex mutex_;
    std::condition_variable changed_;
    // The files whose ranges are not all taken yet.
    std::vector<Shared*> open_ VESSRIN_GUARDED_BY(mutex_);
    std::atomic<bool> anyOpen_{false};
    // Workers that may still take a file and share it.
    std::size_t sharers_ VESSRIN_GUARDED_BY(mutex_) = 0;
    const std::size_t workers_;
    const std::function<void(std::size_t)> wantHelpers_;
    const std::atomic<bool>* const stop_;
};

} // namespace vessrin::detail
