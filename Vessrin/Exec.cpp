#include "Exec.h"

#include "FileSystem.h"

#include <stdexcept>
#include <string>

TextSearch::TextSearch() : mgr(&in), t(&in, &out)
{
    mgr.setUnreadableLog(&unreadable);
    t.setUnreadableLog(&unreadable);
}

void TextSearch::startSearch()
{
    if (t.getThreadCount() < 1)
        throw std::invalid_argument("the thread count must be 1 or more, not " + std::to_string(t.getThreadCount()));
    // Over when this returns, whether or not it throws.
    struct Running {
        explicit Running(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true, std::memory_order_release); }
        ~Running() { flag_.store(false, std::memory_order_release); }
        std::atomic<bool>& flag_;
    } running(searching);
    // One root for both stages, open before either starts: the scan reads
    // the tree the listing saw, even if the root's path leads elsewhere since.
    const FileSystem::Root root(mgr.getRoot());
    mgr.search(root);
    t.start(root);
}

TextSearch::Take TextSearch::getUnreadable(Unreadable& into)
{
    // Read first: what the search kept before it ended is then seen below.
    const bool running = searching.load(std::memory_order_acquire);
    if (unreadable.take(into))
        return Take::taken;
    return running ? Take::noneYet : Take::end;
}

std::string TextSearch::getResult()
{
    return out.hasmore() ? out.get() : std::string();
}
