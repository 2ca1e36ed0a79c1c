#pragma once

#include "Export.h"
#include "NeedsCxx17.h"

#include "IExchange.h"
#include "ThreadCrew.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace FileSystem {
class Root;
}
namespace vessrin::detail {
class FirstFailure;
class LineResults;
struct LineLimits;
class NeedleMatcher;
class ScanBuffer;
class SharedScans;
} // namespace vessrin::detail
class UnreadableLog;

// The worker pool: threads that take paths from one exchange, scan each file
// for the search string and save the paths of the files that hold it into
// another exchange.
class VESSRIN_API TextSearchAsynch {
public:
    TextSearchAsynch();
    TextSearchAsynch(IExchange* _in, IExchange* _out);
    TextSearchAsynch(IExchange* _in, IExchange* _out, std::string _pattern, int _threadCount);
    ~TextSearchAsynch();
    TextSearchAsynch(const TextSearchAsynch&) = delete;
    TextSearchAsynch& operator=(const TextSearchAsynch&) = delete;

    void setThreadCount(int input);
    int getThreadCount() const;
    void setPattern(std::string input);
    // With true, ASCII letters match in either case.
    void setIgnoreCase(bool input);
    // Where the files that cannot be opened or read are kept; without one
    // (as at construction), they count as not holding the search string.
    void setUnreadableLog(UnreadableLog* input);
    // Once `signal` is true, the workers take no further file once they are
    // through the one at hand; null (as at construction) means they never
    // stop early.
    // The signal must outlive every run.
    void setStopSignal(const std::atomic<bool>* signal);
    // The line mode: the lines of each file that hold the search string go
    // to `into`, with the file's path, within `limits`; the output exchange
    // then gets nothing. Null (as at construction) is the file-name mode.
    // Both must outlive every run.
    void setLineMode(const vessrin::detail::LineLimits* limits, vessrin::detail::LineResults* into);

    // Runs the workers over everything the input exchange holds now (and,
    // while it is being filled, whatever comes until it is no longer) and
    // returns when every one has ended. What a worker throws (a file that
    // cannot be opened for want of descriptors, no memory) stops the others
    // and is thrown here once all have ended. Each path is opened as the
    // system opens it, symbolic links followed.
    void start();
    // The same for paths listed below `below`, which the caller holds open
    // until this returns: no file is read through a symbolic link below it,
    // even one put there meanwhile.
    void start(const FileSystem::Root& below);
    // start in two halves, for a caller that fills the input meanwhile:
    // begin starts the workers and returns; finish waits for them to end and
    // throws what start would. The last worker to end tells the output
    // exchange that it is filled (endFilling). Between the two, only the
    // stop signal and the two exchanges may be touched, and `below` stays
    // open. Where the system gives no thread at all, finish does the whole
    // scan on the calling thread (scansInFinish() tells it beforehand).
    void begin();
    void begin(const FileSystem::Root& below);
    void finish();
    bool scansInFinish() const { return scanInFinish; }

private:
    void launch(const FileSystem::Root* root);
    void work();
    void search();
    void scanLines(const vessrin::detail::NeedleMatcher& matcher, std::string& file,
                   vessrin::detail::ScanBuffer& buffer, int& unreadable);
    void grow(std::size_t more);
    // Starts one more worker; false when the system gives no thread.
    bool startWorker();
    void workerEnds();

    int threadCount;
    IExchange* in;
    IExchange* out;
    std::string pattern;
    bool ignoreCase = false;
    vessrin::detail::ThreadCrew tpool;
    const std::atomic<bool>* stopSignal = nullptr;
    // What one run shares with its workers, made afresh by begin.
    const FileSystem::Root* below = nullptr;
    bool scanInFinish = false;
    std::unique_ptr<vessrin::detail::FirstFailure> failure;
    std::unique_ptr<vessrin::detail::SharedScans> shared;
    // The pool starts with one worker, and a worker that took more than one
    // path (a share of those waiting: they come faster than one by one) and
    // left some waiting starts another, as does one that offers the ranges
    // of a large file (one for each range but its own), up to `wanted`: never
    // more workers than there is work, nor than mostWorkers, beyond which
    // they would only wait for each other and the disk while the system
    // runs short of threads and descriptors. Until the workers have taken
    // youngPaths paths, the paths start no more than half of them, and
    // youngWorkers at most: the first results come sooner when the workers
    // leave cores to the listing, to the caller who takes the results and
    // to their reader, and when the threads that find them are not busy
    // starting others. `grower` orders the workers that start others.
    static constexpr std::size_t mostWorkers = 256;
    static constexpr std::size_t youngPaths = 512;
    static constexpr std::size_t youngWorkers = 3;
    CheckedMutex grower;
    std::atomic<std::size_t> wanted{0};
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> taken{0};
    UnreadableLog* unreadableLog = nullptr;
    const vessrin::detail::LineLimits* lineLimits = nullptr;
    vessrin::detail::LineResults* lineResults = nullptr;
};
