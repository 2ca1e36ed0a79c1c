/*
 * Starts searches for a TextSearch and answers for the latest one. Every start goes through run,
 * which makes a fresh SearchRun under the runs lock and works it on the calling thread until it
 * ends. Other threads may meanwhile take results and unreadable places from that run, or stop it,
 * through last.
 */
#include "Exec.h"

#include "SearchFileSystem.h"
#include "SearchRun.h"

#include <iostream>
#include <stdexcept>
#include <string>

using vessrin::detail::SearchRun;

TextSearch::TextSearch() = default;

void TextSearch::echoRoot(const std::string& root)
{
    if (FileSystem::echoesRoot())
        std::cout << "TextSearch received root: " << root << "\n" << std::flush;
}

int TextSearch::coresToRunOn()
{
    return FileSystem::coresToRunOn();
}

SearchEnd TextSearch::run(const std::function<SearchEnd(SearchRun& search)>& how)
{
    std::shared_ptr<SearchRun> search;
    {
        CheckedLock lock(runs);
        if (last && last->running())
            throw std::logic_error("a search runs already on this TextSearch");
        // The earlier search's results and unreadable places go with it.
        last.reset();
        // If make throws, last stays null, and getUnreadable then answers end.
        last = SearchRun::make(settings);
        search = last;
    }
    // The lock is released by now, else stop and getResult would wait for the whole search.
    try {
        ended = how(*search);
    } catch (...) {
        // A failure nobody asked to stop counts as whole.
        ended = search->stopAsked() ? SearchEnd::stopped : SearchEnd::whole;
        throw;
    }
    return ended;
}

std::shared_ptr<SearchRun> TextSearch::lastRun()
{
    CheckedLock lock(runs);
    return last;
}

void TextSearch::startSearch()
{
    // With null the results queue up for getResult.
    run([](SearchRun& search) { return search.run(nullptr); });
}

SearchEnd TextSearch::searchEach(const std::function<void(const std::string& path)>& onResult)
{
    // Capturing by reference holds, as run returns only after the search has ended.
    return run([&](SearchRun& search) { return search.run(&onResult); });
}

SearchEnd TextSearch::searchLines(const LineOptions& options,
                                  const std::function<void(const FileMatches& file)>& onFile)
{
    const vessrin::detail::LineLimits limits{options.maxPerFile, options.maxLineBytes, options.countOnly};
    const SearchRun::OnFile each = [&](const vessrin::detail::FileLines& file) { onFile(FileMatches(file)); };
    return run([&](SearchRun& search) { return search.runLines(limits, each); });
}

std::string TextSearch::getResult()
{
    const auto search = lastRun();
    // Empty also while a running search has no result waiting.
    return search ? search->takeResult() : std::string();
}

TextSearch::Take TextSearch::getUnreadable(Unreadable& into)
{
    const auto search = lastRun();
    if (!search)
        return Take::end;
    // Read first: what the search kept before it ended is then seen below.
    const bool running = search->running();
    if (search->takeUnreadable(into))
        return Take::taken;
    return running ? Take::noneYet : Take::end;
}

void TextSearch::stop() noexcept
{
    // Under the lock: the search it meets is the one that runs now, never
    // one that starts later.
    CheckedLock lock(runs);
    if (last && last->running())
        last->stop();
}
