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
    search();
}

FileMgr::FileMgr(IExchange* _e) : root("."), doRecur(false), e(_e) {}

FileMgr::~FileMgr() = default;

void FileMgr::search()
{
    if (e == nullptr)
        return;
    if (doRecur)
        dirRecurProcess(root);
    else
        dirProcess(root);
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

void FileMgr::addExcludedDirectory(std::string input)
{
    excludedDirectories.push_back(std::move(input));
}

void FileMgr::setListingThreads(int input)
{
    listingThreads = input;
}

void FileMgr::dirProcess(std::string _root)
{
    for (const auto& name : FileSystem::Directory::visit(_root, inputPatterns, false).matches)
        e->save(joinedPath(_root, name));
}

void FileMgr::dirRecurProcess(std::string _root)
{
    // More readers than cores would only wait for each other.
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    const int helpers = std::min(listingThreads, cores) - 1;
    // Every directory below is reached from the root without following a link.
    const FileSystem::Root top(_root);
    ReadAheadWalk(top, inputPatterns, excludedDirectories, helpers).run(*e);
}
