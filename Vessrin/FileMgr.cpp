#include "FileMgr.h"

#include "FileSystem.h"

#include <utility>

namespace {

// The directory, the separator and the name, in one allocation.
std::string joined(const std::string& directory, const std::string& name)
{
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory).push_back(FileSystem::separator);
    path.append(name);
    return path;
}

} // namespace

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
        dirRecurProcess(joined(_root, name));
}

std::vector<std::string> FileMgr::process(const std::string& _root, bool withSubdirectories)
{
    auto found = FileSystem::Directory::visit(_root, inputPatterns, withSubdirectories);
    for (const auto& name : found.matches)
        e->save(joined(_root, name));
    return std::move(found.subdirectories);
}
