/*
 * Turns a root, name patterns and a recursion flag into paths saved to an exchange. The setters
 * only store values that the next search reads, so call them before it. A search then takes one of
 * two routes: a flat listing of the root, or a walk that may use helper threads.
 */
#include "FileMgr.h"

#include "FileSystem.h"
#include "ReadAheadWalk.h"

#include <algorithm>
#include <thread>
#include <utility>

FileMgr::FileMgr() : FileMgr(nullptr) {}

FileMgr::FileMgr(std::string _root, std::vector<std::string> _inputPatterns, bool _doRecur, IExchange* _e)
    : root(std::move(_root)),
      inputPatterns(std::move(_inputPatterns)),
      doRecur(_doRecur),
      e(_e)
{
    // Comes last, once every member is set; listingThreads is still 1 here, so a recursive walk
    // gets no helpers.
    search();
}

FileMgr::FileMgr(IExchange* _e) : root("."), doRecur(false), e(_e) {}

FileMgr::~FileMgr() = default;

void FileMgr::search()
{
    const FileSystem::Root top(root);
    search(top);
}

void FileMgr::search(const FileSystem::Root& top)
{
    // With no exchange to save into, as after the default constructor, nothing is listed.
    if (e == nullptr)
        return;
    if (doRecur)
        dirRecurProcess(top);
    else
        dirProcess(top);
}

void FileMgr::addPattern(std::string input)
{
    inputPatterns.push_back(std::move(input));
}

void FileMgr::setRoot(std::string input)
{
    root = std::move(input);
}

const std::string& FileMgr::getRoot() const
{
    return root;
}

void FileMgr::setRecur(bool input)
{
    doRecur = input;
}

void FileMgr::setListingThreads(int input)
{
    listingThreads = input;
}

void FileMgr::dirProcess(const FileSystem::Root& top)
{
    FileSystem::ListingBuffer buffer;
    for (const auto& name : FileSystem::Directory::visit(top.path(), inputPatterns, false, buffer, &top).matches)
        e->save(joinedPath(top.path(), name));
}

void FileMgr::dirRecurProcess(const FileSystem::Root& top)
{
    // More readers than cores would only wait for each other.
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    // The calling thread is one of the readers: 8 threads asked for on 4 cores give 3 helpers, and
    // 1 gives none.
    const int helpers = std::min(listingThreads, cores) - 1;
    // Every directory below is reached from the root without following a link.
    ReadAheadWalk(top, inputPatterns, helpers).run(*e);
}
