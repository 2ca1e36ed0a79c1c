/*
 * Passes paths between search stages by forwarding to a locked queue; with several takers, a count
 * read here may be outdated before the next take.
 */
#include "FileResultQueue.h"

#include "FileMgr.h"

#include <utility>

FileResultQueue::FileResultQueue() = default;

FileResultQueue::FileResultQueue(std::string _root, std::vector<std::string> _patterns, bool _doRecur)
{
    // The lister runs its whole search inside its constructor and saves into this object, whose
    // queue member is already built by then.
    FileMgr lister(std::move(_root), std::move(_patterns), _doRecur, this);
}

FileResultQueue::~FileResultQueue() = default;

void FileResultQueue::save(std::string _input)
{
    fileResult.enQ(std::move(_input));
}

std::string FileResultQueue::get()
{
    return fileResult.deQ_nonempty();
}

bool FileResultQueue::hasmore()
{
    return fileResult.size() != 0;
}

std::size_t FileResultQueue::pending()
{
    return fileResult.size();
}

void FileResultQueue::getSome(std::size_t count, std::vector<std::string>& paths)
{
    fileResult.deQ_some(count, paths);
}

int FileResultQueue::queueSize()
{
    return static_cast<int>(fileResult.size());
}
