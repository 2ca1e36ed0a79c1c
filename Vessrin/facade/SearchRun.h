#pragma once

#include "LineResults.h"
#include "SearchQueues.h"
#include "SearchSettings.h"
#include "ThreadCrew.h"
#include "Unreadable.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

enum class SearchEnd;

namespace vessrin::detail {

// One search, from start to end, and all it holds meanwhile: the root it
// opens, the paths listed and the results found, the stop, what it could
// not read, the first failure and its threads. A facade makes one for each
// search; what a run holds is never another run's. The results go to one
// of two places: the run's own queue, which takeResult drains, or a
// function that the thread running the search calls with each.
class SearchRun {
public:
    using OnResult = std::function<void(const std::string& path)>;
    using OnFile = std::function<void(const FileLines& file)>;

    explicit SearchRun(SearchSettings settings);
    // One made for a search to start: throws std::bad_alloc as run does.
    static std::shared_ptr<SearchRun> make(const SearchSettings& settings);
    ~SearchRun();
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // Runs the search on this thread and the run's own, and returns once
    // every one of them has ended: with `onResult` null, the results wait in
    // the run's queue; else each is handed to it here as soon as it is
    // found. Once only. Throws what the search's facade says it throws.
    SearchEnd run(const OnResult* onResult);
    // The same in the line mode: the lines of each file found, within
    // `limits`, are handed to onFile here, together, once it is scanned.
    SearchEnd runLines(const LineLimits& limits, const OnFile& onFile);

    // From any thread, at any time, also before run and after it: a run
    // stopped before its end ends stopped.
    void stop() noexcept;
    // True from construction until run has returned or thrown.
    bool running() const { return running_.load(std::memory_order_acquire); }
    // Whether stop was called: how the run ended, also when it threw.
    bool stopAsked() const { return stopAsked_.load(); }

    // The oldest result not taken, or the empty string: from any thread.
    std::string takeResult() { return results_.get(); }
    // The oldest place it could not read not taken: the listing's first.
    bool takeUnreadable(Unreadable& into) { return unlisted_.take(into) || unscanned_.take(into); }

private:
    // Runs the search; with both null, the results wait in the run's queue.
    SearchEnd start(const OnResult* onResult, const OnFile* onFile);
    SearchEnd search(const OnResult* onResult, const OnFile* onFile);
    // Hands each result (a path, or a file's lines) on until none is left
    // or the search halts; what `each` throws goes to `callerFailure`.
    template <typename Result, typename Results, typename Each>
    void handOn(Results& results, const Each& each, std::exception_ptr& callerFailure);

    const SearchSettings settings_;
    ListedPaths paths_;
    FoundPaths results_;
    // The line mode's results in their place, and what it asks of each file.
    LineResults lines_;
    LineLimits lineLimits_;
    // The listing's and the scan's apart: they run at once, and what the
    // listing could not read is handed out first.
    UnreadableLog unlisted_;
    UnreadableLog unscanned_;
    // The stages stop at `halt_`; `stopAsked_` tells a stop from a search
    // that the run ends itself because it cannot go on.
    std::atomic<bool> halt_{false};
    std::atomic<bool> stopAsked_{false};
    std::atomic<bool> running_{true};
    ThreadCrew lister_;
};

} // namespace vessrin::detail
