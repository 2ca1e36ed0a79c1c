#include "Exec.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

TextSearch::TextSearch() : mgr(&in), t(&in, &out)
{
    mgr.setUnreadableLog(&unlisted);
    t.setUnreadableLog(&unscanned);
    mgr.setStopSignal(&halt);
    t.setStopSignal(&halt);
}

void TextSearch::prepare(bool handsOn)
{
    if (t.getThreadCount() < 1)
        throw std::invalid_argument("the thread count must be 1 or more, not " + std::to_string(t.getThreadCount()));
    searching.store(true, std::memory_order_release);
    halt = false;
    stopAsked = false;
    // The workers open what the finder lists below the same root.
    t.setRoot(mgr.getRoot());
    in.beginFilling();
    // Before the workers start: the last of them tells it that it is filled.
    if (handsOn)
        out.beginFilling();
    try {
        t.begin();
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
    prepare(false);
    try {
        mgr.search();
    } catch (...) {
        halt = true;
        in.endFilling();
        try {
            t.finish();
        } catch (...) {
            // The listing's failure is the one to tell.
        }
        settle();
        throw;
    }
    in.endFilling();
    try {
        t.finish();
    } catch (...) {
        settle();
        throw;
    }
    settle();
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
    prepare(true);
    std::exception_ptr listingFailure;
    const auto list = [&] {
        try {
            mgr.search();
        } catch (...) {
            listingFailure = std::current_exception();
            halt = true;
        }
        in.endFilling();
    };
    std::thread lister;
    try {
        lister = std::thread(list);
    } catch (const std::system_error&) {
        // Without a thread of its own the listing runs here, and the results
        // come once it is done.
        list();
    }

    std::exception_ptr callerFailure;
    std::vector<std::string> found;
    while (!halt && out.getSome(found.max_size(), 1, found))
        for (const auto& path : found) {
            if (halt)
                break;
            try {
                onResult(path);
            } catch (...) {
                callerFailure = std::current_exception();
                halt = true;
                break;
            }
        }
    // The workers have all ended, or the search was stopped: the listing
    // has nothing left to do.
    halt = true;
    in.endFilling();
    if (lister.joinable())
        lister.join();
    std::exception_ptr workerFailure;
    try {
        t.finish();
    } catch (...) {
        workerFailure = std::current_exception();
    }
    settle();
    // What found remains unhanded belongs to a stopped search.
    out.clear();
    for (const auto& failure : {callerFailure, listingFailure, workerFailure})
        if (failure)
            std::rethrow_exception(failure);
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
