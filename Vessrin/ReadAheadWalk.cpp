/*
 * Walks a directory tree depth first on the calling thread while helper threads list directories
 * it has yet to reach. The walk saves a directory's matches before it descends, so the order of
 * results does not depend on which thread did the listing. Each listing offers its subdirectories
 * in unread_; the claimed flag, set under mutex_, gives a directory to one thread, and the listed
 * flag hands its result to the walk. A count of held entries pauses helpers that get too far
 * ahead.
 */
#include "ReadAheadWalk.h"

#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

std::string joinedPath(const std::string& directory, const std::string& name)
{
    return FileSystem::Path::join(directory, platform::separator, name, platform::joinsAfterOwnSeparator);
}

ReadAheadWalk::ReadAheadWalk(const FileSystem::Root& root, const FileSystem::PatternLookup& patterns,
                             const FileSystem::PatternLookup* excluded, int helperCount)
    : root_(root),
      patterns_(patterns),
      excluded_(excluded)
{
    helpers_.reserve(static_cast<std::size_t>(std::max(helperCount, 0)));
    // An exception leaving the constructor would skip the destructor, and destroying a std::thread
    // still joinable terminates the program.
    try {
        for (int i = 0; i < helperCount; ++i)
            helpers_.emplace_back(&ReadAheadWalk::help, this);
    } catch (const std::system_error&) {
        // Out of threads: the calling thread reads what no helper takes.
    } catch (...) {
        // The helpers already running stop; the walk throws it at once.
        failure_.keepCurrent();
    }
}

ReadAheadWalk::~ReadAheadWalk()
{
    stop();
}

void ReadAheadWalk::run(IExchange& e, const OnUnreadable& unreadable)
{
    FileSystem::ListingBuffer buffer;
    walk(*std::make_shared<Node>(root_.path(), Place()), e, unreadable, buffer);
    // Joining comes before the rethrow, so a failure that a helper records late still reaches the
    // caller.
    stop();
    failure_.rethrow();
}

void ReadAheadWalk::walk(Node& directory, IExchange& e, const OnUnreadable& unreadable,
                         FileSystem::ListingBuffer& buffer)
{
    if (failure_.happened())
        failure_.rethrow();
    take(directory, buffer);
    if (directory.error != 0)
        unreadable(directory.path, directory.error);
    for (const auto& [name, error] : directory.unreadable)
        unreadable(joinedPath(directory.path, name), error);
    // The swap gives the memory back, which clear() would not; this node stays alive while its
    // whole subtree is walked.
    std::vector<std::pair<std::string, int>>().swap(directory.unreadable);
    for (const auto& name : directory.matches)
        e.save(joinedPath(directory.path, name));
    // The sizes are read here, before the swap empties matches, and equal what list added to
    // held_.
    release(directory.matches.size() + directory.subdirectories.size());
    std::vector<std::string>().swap(directory.matches);
    for (const auto& subdirectory : directory.subdirectories)
        walk(*subdirectory, e, unreadable, buffer);
    directory.subdirectories.clear();
}

void ReadAheadWalk::take(Node& directory, FileSystem::ListingBuffer& buffer)
{
    // Mostly the helpers are ahead: no need to meet them at the lock.
    if (directory.listed.load(std::memory_order_acquire))
        return;
    CheckedLock lock(mutex_);
    // Waits only for a directory another thread has claimed. An unclaimed one is listed here, so
    // the walk moves on even while the helpers are paused or absent.
    while (!directory.listed && directory.claimed && !failure_.happened())
        listed_.wait(lock.native());
    if (failure_.happened())
        failure_.rethrow();
    if (directory.listed)
        return;
    directory.claimed = true;
    // It is most often the helpers' next one: no helper need skip it.
    while (!unread_.empty() && unread_.top()->claimed)
        unread_.pop();
    lock.unlock();
    list(directory, buffer);
}

void ReadAheadWalk::help()
{
    try {
        FileSystem::detachDescriptorTable(&root_);
        FileSystem::ListingBuffer buffer;
        serve(buffer);
    } catch (...) {
        // The walk's answer would lack a directory: it stops and throws
        // this to its caller.
        failure_.keepCurrent();
        {
            CheckedLock lock(mutex_);
            stopping_ = true;
        }
        waiting_.notify_all();
        listed_.notify_all();
    }
}

void ReadAheadWalk::serve(FileSystem::ListingBuffer& buffer)
{
    CheckedLock lock(mutex_);
    for (;;) {
        while (!stopping_ && (unread_.empty() || paused_))
            waiting_.wait(lock.native());
        if (stopping_)
            return;
        const auto directory = unread_.top();
        unread_.pop();
        // The walk got to this one first and lists it itself.
        if (directory->claimed)
            continue;
        directory->claimed = true;
        lock.unlock();
        list(*directory, buffer);
        lock.lock();
    }
}

void ReadAheadWalk::stop()
{
    {
        // Set under the lock, so a helper between its test and its wait cannot miss the wake-up.
        CheckedLock lock(mutex_);
        stopping_ = true;
    }
    waiting_.notify_all();
    for (auto& helper : helpers_)
        if (helper.joinable())
            helper.join();
}

void ReadAheadWalk::list(Node& directory, FileSystem::ListingBuffer& buffer)
{
    auto found = FileSystem::Directory::visit(directory.path, patterns_, true, buffer, &root_, excluded_);
    directory.matches = std::move(found.matches);
    directory.error = found.error;
    directory.unreadable = std::move(found.unreadable);
    for (const auto& name : found.subdirectories) {
        auto place = directory.place;
        // The child's index extends its parent's place: the first child of the root's third
        // subdirectory gets {2, 0}.
        place.push_back(static_cast<std::uint32_t>(directory.subdirectories.size()));
        directory.subdirectories.push_back(std::make_shared<Node>(joinedPath(directory.path, name), std::move(place)));
    }
    const auto entries = directory.matches.size() + directory.subdirectories.size();
    const bool full = held_.fetch_add(entries) + entries >= mostHeld;
    {
        CheckedLock lock(mutex_);
        if (!helpers_.empty())
            for (const auto& subdirectory : directory.subdirectories)
                unread_.push(subdirectory);
        // Asked again under the lock, where the walk decides to resume.
        paused_ = paused_ || (full && held_.load() >= mostHeld);
        // Comes after every field is filled: take may see the flag without the lock, and the walk
        // then reads and empties the node at once. Hence the code below counts
        // found.subdirectories, not the node's own.
        directory.listed.store(true, std::memory_order_release);
    }
    if (found.subdirectories.size() == 1)
        waiting_.notify_one();
    else if (!found.subdirectories.empty())
        waiting_.notify_all();
    listed_.notify_all();
}

void ReadAheadWalk::release(std::size_t count)
{
    const auto before = held_.fetch_sub(count);
    // Only the call that crosses half of mostHeld goes on: with a half of 100, going from 120 to
    // 90 does, from 90 to 80 does not. Resuming at half keeps helpers from flipping at the limit.
    if (before < mostHeld / 2 || before - count >= mostHeld / 2)
        return;
    bool resume = false;
    {
        CheckedLock lock(mutex_);
        if (paused_ && held_.load() < mostHeld / 2) {
            paused_ = false;
            resume = true;
        }
    }
    if (resume)
        waiting_.notify_all();
}
