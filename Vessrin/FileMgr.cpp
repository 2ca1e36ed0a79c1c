#include "FileMgr.h"

#include "FileSystem.h"

#include <utility>

FileMgr::FileMgr() : FileMgr(nullptr) {}

FileMgr::FileMgr(std::string _root, std::vector<std::string> _inputPatterns, bool _doRecur, IExchange* _e)
    : root(std::move(_root)), inputPatterns(std::move(_inputPatterns)), doRecur(_doRecur), e(_e)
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

void FileMgr::setRecur(bool input)
{
    doRecur = input;
}

void FileMgr::dirProcess(std::string _root)
{
    process(_root, false);
}

void FileMgr::dirRecurProcess(std::string _root)
{
    for (const auto& name : process(_root, true))
        dirRecurProcess(_root + FileSystem::separator + name);
}

std::vector<std::string> FileMgr::process(const std::string& _root, bool withSubdirectories)
{
    auto found = FileSystem::Directory::visit(_root, inputPatterns, withSubdirectories);
    for (const auto& name : found.matches)
        e->save(_root + FileSystem::separator + name);
    return std::move(found.subdirectories);
}
