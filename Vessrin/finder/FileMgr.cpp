/*
 * Gathers the settings of one search and runs it from a root, handing the paths that match to an
 * IExchange. Each search resolves the root once, and the flat listing and the recursive walk both
 * work from that. The settings are read when a search starts, so setters called later count only
 * for the next one. The stop signal and the log are kept as plain pointers and must outlive the
 * search.
 */
#include "FileMgr.h"

#include "GlobSet.h"
#include "ReadAheadWalk.h"
#include "SearchFileSystem.h"

#include "Unreadable.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

using vessrin::detail::ReadAheadWalk;

namespace {

// The root as an error's text can show it: a NUL would end the text there.
std::string shown(const std::string& root)
{
    std::string text;
    for (const char c : root)
        text += c == '\0' ? std::string("\\0") : std::string(1, c);
    return text;
}

} // namespace

FileMgr::FileMgr() : FileMgr(nullptr) {}

// Searches before it returns: an exception from the search leaves no object behind.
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
    const FileSystem::Root top(root);
    search(top);
}

void FileMgr::search(const FileSystem::Root& top)
{
    if (e == nullptr)
        return;
    // A root that is a file is handed on as it is, whatever the patterns and globs say.
    if (fileRootListed && top.isFile()) {
        std::vector<std::string> paths{top.path()};
        e->saveAll(paths);
        return;
    }
    if (doRecur)
        dirRecurProcess(top);
    else
        dirProcess(top);
}

void FileMgr::addPattern(std::string input)
{
    inputPatterns.push_back(std::move(input));
}

void FileMgr::addGlob(std::string input)
{
    globs.push_back(std::move(input));
}

std::shared_ptr<const vessrin::detail::GlobSet> FileMgr::globSet() const
{
    // Built anew for each search, so globs added between two searches count in the second.
    return globs.empty() ? nullptr : std::make_shared<const vessrin::detail::GlobSet>(globs);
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

// Counts only in a recursive search: the flat listing never reads these.
void FileMgr::addExcludedDirectory(std::string input)
{
    excludedDirectories.push_back(std::move(input));
}

void FileMgr::setListingThreads(int input)
{
    listingThreads = input;
}

void FileMgr::setFileRootListed(bool input)
{
    fileRootListed = input;
}

void FileMgr::setUnreadableLog(UnreadableLog* input)
{
    unreadableLog = input;
}

void FileMgr::unreadable(const std::string& top, const std::string& path, int error)
{
    // A root that cannot be listed ends the search; a failure below it is at most logged, and the
    // search goes on.
    if (path == top)
        throw std::system_error(error, std::generic_category(), "cannot search " + shown(top));
    if (unreadableLog != nullptr && !FileSystem::isLeftOutByDesign(error))
        unreadableLog->add(path, error);
}

void FileMgr::setStopSignal(const std::atomic<bool>* signal)
{
    stopSignal = signal;
}

void FileMgr::dirProcess(const FileSystem::Root& top)
{
    FileSystem::ListingBuffer buffer;
    buffer.stopWhen(stopSignal);
    const FileSystem::PatternLookup patterns(inputPatterns, globSet());
    const auto found = FileSystem::DirectoryReader::visit(top.path(), patterns, false, buffer, &top);
    // Both paths are the root's, so this throws: no match is handed on from a listing that failed.
    if (found.error != 0)
        unreadable(top.path(), top.path(), found.error);
    for (const auto& [name, error] : found.unreadable)
        unreadable(top.path(), FileSystem::joinedPath(top.path(), name), error);
    std::vector<std::string> paths;
    for (const auto& name : found.matches)
        paths.push_back(FileSystem::joinedPath(top.path(), name));
    e->saveAll(paths);
}

// listingThreads counts the walking thread too: 8 threads on 4 cores give min(8, 4) - 1 = 3
// helpers, and a single core still allows one.
void FileMgr::dirRecurProcess(const FileSystem::Root& top)
{
    // More readers than cores would only wait for each other.
    const int helpers = std::min(listingThreads, std::max(2, FileSystem::coresToRunOn())) - 1;
    // Every directory below is reached from the root without following a link.
    const FileSystem::PatternLookup patterns(inputPatterns, globSet());
    const FileSystem::PatternLookup excluded(excludedDirectories);
    // The callback runs on the calling thread alone, so the log sees no helper. When it throws for
    // the root, run ends the helpers before the exception gets here, while the lookups they read
    // still exist.
    ReadAheadWalk(top, patterns, excludedDirectories.empty() ? nullptr : &excluded, helpers, stopSignal)
        .run(*e, [this, &top](const std::string& path, int error) { unreadable(top.path(), path, error); });
}
