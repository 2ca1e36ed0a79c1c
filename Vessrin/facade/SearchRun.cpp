#include "SearchRun.h"

#include "Exec.h"
#include "FileMgr.h"
#include "SearchFileSystem.h"
#include "TextSearchAsynch.h"

#include <chrono>
#include <exception>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vessrin::detail {

namespace {

// Memory ran short while the search did `doing`: a std::bad_alloc that says so.
class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(const char* doing) : doing_(doing) {}
    const char* what() const noexcept override { return doing_; }

private:
    const char* doing_;
};

// What `step` throws, kept for later; null when it throws nothing. A want of
// memory is told as one while `doing`.
template <typename Step> std::exception_ptr failureOf(const char* doing, Step step)
{
    try {
        step();
    } catch (const OutOfMemory&) {
        return std::current_exception();
    } catch (const std::bad_alloc&) {
        try {
            return std::make_exception_ptr(OutOfMemory(doing));
        } catch (...) {
            return std::current_exception();
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void rethrowFirst(std::initializer_list<std::exception_ptr> failures)
{
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

constexpr const char* starting = "out of memory while starting the search";
constexpr const char* listing = "out of memory while listing the directories";
constexpr const char* scanning = "out of memory while scanning the files";
constexpr const char* handing = "out of memory while handing on the results";

} // namespace

SearchRun::SearchRun(SearchSettings settings) : settings_(std::move(settings))
{
    // Filled from the start: a stop that comes before the run began ends
    // the filling for good.
    paths_.beginFilling();
}

SearchRun::~SearchRun() = default;

std::shared_ptr<SearchRun> SearchRun::make(const SearchSettings& settings)
{
    try {
        return std::make_shared<SearchRun>(settings);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(starting);
    }
}

SearchEnd SearchRun::run(const OnResult* onResult)
{
    return start(onResult, nullptr);
}

SearchEnd SearchRun::runLines(const LineLimits& limits, const OnFile& onFile)
{
    lineLimits_ = limits;
    return start(nullptr, &onFile);
}

SearchEnd SearchRun::start(const OnResult* onResult, const OnFile* onFile)
{
    struct Ends {
        std::atomic<bool>& running;
        ~Ends() { running.store(false, std::memory_order_release); }
    } ends{running_};
    try {
        return search(onResult, onFile);
    } catch (const OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Before the stages, or between them.
        throw OutOfMemory(starting);
    }
}

template <typename Result, typename Results, typename Each>
void SearchRun::handOn(Results& results, const Each& each, std::exception_ptr& callerFailure)
{
    // After a take the next lets results gather a moment: those found close
    // together then cost one wake, not one each, and none waits long.
    constexpr std::chrono::microseconds gathering{200};
    std::vector<Result> found;
    for (auto settle = std::chrono::microseconds::zero(); !halt_ && results.gather(found, settle); settle = gathering)
        for (const auto& result : found) {
            if (halt_)
                return;
            try {
                each(result);
            } catch (...) {
                // The caller's own: told as it was thrown.
                callerFailure = std::current_exception();
                halt_ = true;
                return;
            }
        }
}

SearchEnd SearchRun::search(const OnResult* onResult, const OnFile* onFile)
{
    const bool handsOn = onResult != nullptr || onFile != nullptr;
    // One root for both stages, open before either starts: the scan reads
    // the tree the listing saw, even if the root's path leads elsewhere since.
    const FileSystem::Root root(settings_.root);
    if (settings_.threads < 1)
        throw std::invalid_argument("the thread count must be 1 or more, not " + std::to_string(settings_.threads));

    FileMgr lister(&paths_);
    lister.setRoot(settings_.root);
    for (const auto& pattern : settings_.filePatterns)
        lister.addPattern(pattern);
    for (const auto& glob : settings_.globs)
        lister.addGlob(glob);
    for (const auto& pattern : settings_.excludedDirectories)
        lister.addExcludedDirectory(pattern);
    lister.setRecur(settings_.recur);
    lister.setFileRootListed(settings_.fileRootSearched);
    lister.setListingThreads(settings_.threads);
    lister.setUnreadableLog(&unlisted_);
    lister.setStopSignal(&halt_);

    TextSearchAsynch pool(&paths_, &results_, settings_.text, settings_.threads);
    pool.setIgnoreCase(settings_.ignoreCase);
    pool.setUnreadableLog(&unscanned_);
    pool.setStopSignal(&halt_);
    if (onFile != nullptr)
        pool.setLineMode(&lineLimits_, &lines_);

    // Before the workers start: the last of them tells it that it is filled.
    if (handsOn) {
        results_.beginFilling();
        lines_.beginFilling();
    }
    if (const auto failure = failureOf(scanning, [&] { pool.begin(root); })) {
        paths_.endFilling();
        results_.endFilling();
        lines_.endFilling();
        std::rethrow_exception(failure);
    }

    std::exception_ptr listingFailure;
    const auto list = [&] {
        listingFailure = failureOf(listing, [&] { lister.search(root); });
        if (listingFailure)
            halt_ = true;
        paths_.endFilling();
    };
    std::exception_ptr workerFailure;
    std::exception_ptr callerFailure;
    std::exception_ptr handingFailure;
    if (!handsOn) {
        // Nobody takes the results meanwhile: this thread lists.
        list();
    } else {
        // Whatever fails here (memory, say), the listing and the workers are
        // still ended and joined below.
        handingFailure = failureOf(handing, [&] {
            // Without a thread of its own the listing runs here, and the
            // results come once it is done.
            if (!lister_.start(list))
                list();
            // Without a thread of the pool's, this thread scans first, and the
            // results come once it is done; the finish below then does nothing.
            if (pool.scansInFinish())
                workerFailure = failureOf(scanning, [&] { pool.finish(); });
            if (onFile != nullptr)
                handOn<FileLines>(lines_, *onFile, callerFailure);
            else
                handOn<std::string>(results_, *onResult, callerFailure);
        });
        // The workers have all ended, or the search was stopped or failed:
        // the listing has nothing left to do.
        halt_ = true;
        paths_.endFilling();
        lister_.joinAll();
    }
    const auto lateWorkerFailure = failureOf(scanning, [&] { pool.finish(); });
    paths_.endFilling();
    results_.endFilling();
    lines_.endFilling();
    // What a stopped search left unscanned, or found and did not hand on,
    // is nobody's: its room goes now.
    if (halt_)
        paths_.clear();
    if (handsOn) {
        results_.clear();
        lines_.clear();
    }
    // The listing's failure is the one to tell after the caller's own.
    rethrowFirst({callerFailure, handingFailure, listingFailure, workerFailure, lateWorkerFailure});
    return stopAsked_ ? SearchEnd::stopped : SearchEnd::whole;
}

void SearchRun::stop() noexcept
{
    stopAsked_ = true;
    halt_ = true;
    // Whoever waits for a path or a result looks again.
    paths_.endFilling();
    results_.endFilling();
    lines_.endFilling();
}

} // namespace vessrin::detail
