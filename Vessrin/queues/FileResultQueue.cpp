/*
 * Hands paths from the threads that list or find them to the threads that take them, by passing
 * each call on to the one queue, fileResult. Whoever fills it in batches brackets the work with
 * beginFilling and endFilling, which pending reads to tell a growing queue from a final one.
 */
#include "FileResultQueue.h"

#include "FileMgr.h"

#include <limits>
#include <utility>

FileResultQueue::FileResultQueue() = default;

FileResultQueue::FileResultQueue(CheckedMutex::Holds holds) : fileResult(holds) {}

FileResultQueue::FileResultQueue(std::string _root, std::vector<std::string> _patterns, bool _doRecur)
{
    // The lister lives only for this body and is given this object, whose fileResult is already
    // built by then.
    FileMgr lister(std::move(_root), std::move(_patterns), _doRecur, this);
}

FileResultQueue::~FileResultQueue() = default;

void FileResultQueue::save(std::string _input)
{
    fileResult.enQ(std::move(_input));
}

void FileResultQueue::saveAll(std::vector<std::string>& paths)
{
    fileResult.enQAll(paths);
}

std::string FileResultQueue::get()
{
    return fileResult.deQ_nonempty();
}

bool FileResultQueue::trySaveAll(std::vector<std::string>& paths)
{
    return fileResult.tryEnQAll(paths);
}

bool FileResultQueue::hasmore()
{
    // Only a snapshot: with a second taker, the queue may be empty again before get is called.
    return fileResult.size() != 0;
}

std::size_t FileResultQueue::pending()
{
    // While filling goes on the count is not final, so the largest size_t stands in for it;
    // afterwards 3 queued paths give 3.
    return fileResult.isFilling() ? std::numeric_limits<std::size_t>::max() : fileResult.size();
}

bool FileResultQueue::getSome(std::size_t count, std::size_t takers, std::vector<std::string>& paths)
{
    return fileResult.deQSome(count, takers, paths);
}

bool FileResultQueue::gather(std::vector<std::string>& paths, std::chrono::microseconds settle)
{
    // One taker and a count no vector can exceed: neither limits what is taken at once.
    return fileResult.deQSome(paths.max_size(), 1, paths, settle);
}

void FileResultQueue::beginFilling()
{
    fileResult.beginFilling();
}

void FileResultQueue::endFilling()
{
    fileResult.endFilling();
}

void FileResultQueue::clear()
{
    fileResult.clear();
}

int FileResultQueue::queueSize()
{
    return static_cast<int>(fileResult.size());
}
