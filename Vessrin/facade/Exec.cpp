#include "Exec.h"

#include "SearchFileSystem.h"

#include <chrono>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// What `step` throws, kept for later; null when it throws nothing.
template <typename Step> std::exception_ptr failureOf(Step step)
{
    try {
        step();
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

} // namespace

TextSearch::TextSearch() : mgr(&in), t(&in, &out)
{
    mgr.setUnreadableLog(&unlisted);
    t.setUnreadableLog(&unscanned);
    mgr.setStopSignal(&halt);
    t.setStopSignal(&halt);
}

void TextSearch::prepare(const FileSystem::Root& root, bool handsOn)
{
    if (t.getThreadCount() < 1)
        throw std::invalid_argument("the thread count must be 1 or more, not " + std::to_string(t.getThreadCount()));
    searching.store(true, std::memory_order_release);
    halt = false;
    stopAsked = false;
    in.beginFilling();
    // Before the workers start: the last of them tells it that it is filled.
    if (handsOn)
        out.beginFilling();
    try {
        t.begin(root);
    } catch (...) {
        settle();
        throw;
    }
}

void TextSearch::settle()
{
    in.endFilling();
    out.endFilling();
    ended = stopAsked ? SearchEnd::stopped : SearchEnd::whole;
    // What a stopped search left unscanned is not the next one's work.
    if (halt)
        in.clear();
    searching.store(false, std::memory_order_release);
}

void TextSearch::startSearch()
{
    // One root for both stages, open before either starts: the scan reads
    // the tree the listing saw, even if the root's path leads elsewhere since.
    const FileSystem::Root root(mgr.getRoot());
    prepare(root, false);
    const auto listingFailure = failureOf([&] { mgr.search(root); });
    if (listingFailure)
        halt = true;
    in.endFilling();
    const auto workerFailure = failureOf([&] { t.finish(); });
    settle();
    // The listing's failure is the one to tell.
    rethrowFirst({listingFailure, workerFailure});
}

TextSearch::Take TextSearch::getUnreadable(Unreadable& into)
{
    // Read first: what the search kept before it ended is then seen below.
    const bool running = searching.load(std::memory_order_acquire);
    if (unlisted.take(into) || unscanned.take(into))
        return Take::taken;
    return running ? Take::noneYet : Take::end;
}

std::string TextSearch::getResult()
{
    return out.get();
}

SearchEnd TextSearch::searchEach(const std::function<void(const std::string& path)>& onResult)
{
    const FileSystem::Root root(mgr.getRoot());
    prepare(root, true);
    std::exception_ptr listingFailure;
    const auto list = [&] {
        listingFailure = failureOf([&] { mgr.search(root); });
        if (listingFailure)
            halt = true;
        in.endFilling();
    };
    std::thread lister;
    std::exception_ptr workerFailure;
    std::exception_ptr callerFailure;
    // Whatever fails here (memory, say), the listing and the workers are
    // still ended and joined below.
    const auto handingFailure = failureOf([&] {
        try {
            lister = std::thread(list);
        } catch (const std::system_error&) {
            // Without a thread of its own the listing runs here, and the
            // results come once it is done.
            list();
        }
        // Without a thread of the pool's, this thread scans first, and the
        // results come once it is done; the second finish below does nothing.
        if (t.scansInFinish())
            workerFailure = failureOf([&] { t.finish(); });

        // After a take the next lets results gather a moment: those found
        // close together then cost one wake, not one each, and none waits long.
        constexpr std::chrono::microseconds gathering{200};
        std::vector<std::string> found;
        for (auto settle = std::chrono::microseconds::zero(); !halt && out.gather(found, settle); settle = gathering)
            for (const auto& path : found) {
                if (halt)
                    break;
                callerFailure = failureOf([&] { onResult(path); });
                if (callerFailure) {
                    halt = true;
                    break;
                }
            }
    });
    // The workers have all ended, or the search was stopped or failed: the
    // listing has nothing left to do.
    halt = true;
    in.endFilling();
    if (lister.joinable())
        lister.join();
    const auto lateWorkerFailure = failureOf([&] { t.finish(); });
    settle();
    // What found remains unhanded belongs to a stopped search.
    out.clear();
    rethrowFirst({callerFailure, handingFailure, listingFailure, workerFailure, lateWorkerFailure});
    return ended;
}

void TextSearch::stop() noexcept
{
    stopAsked = true;
    halt = true;
    // Whoever waits for a path or a result looks again.
    in.endFilling();
    out.endFilling();
}
