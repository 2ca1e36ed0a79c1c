#include "FileMgr.h"

#include "FileSystem.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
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

// A recursive listing whose directories are read ahead by helper threads
// while the calling thread walks the tree in the one-thread order and alone
// saves into the exchange: what the exchange receives, and when, is exactly
// what a walk on the calling thread alone would give.
class ReadAheadWalk {
public:
    ReadAheadWalk(const std::vector<std::string>& patterns, int helperCount) : patterns_(patterns)
    {
        try {
            for (int i = 0; i < helperCount; ++i)
                helpers_.emplace_back(&ReadAheadWalk::help, this);
        } catch (const std::system_error&) {
            // Out of threads: the calling thread reads what no helper takes.
        }
    }

    ~ReadAheadWalk()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        waiting_.notify_all();
        for (auto& helper : helpers_)
            helper.join();
    }

    ReadAheadWalk(const ReadAheadWalk&) = delete;
    ReadAheadWalk& operator=(const ReadAheadWalk&) = delete;

    void run(const std::string& root, IExchange& e)
    {
        Directory* top;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            top = &directories_.emplace_back(root);
        }
        walk(*top, e);
    }

private:
    struct Directory {
        explicit Directory(std::string p) : path(std::move(p)) {}
        std::string path;
        bool claimed = false;
        bool listed = false;
        std::vector<std::string> matches;
        std::vector<Directory*> subdirectories;
    };

    void walk(Directory& directory, IExchange& e)
    {
        take(directory);
        for (const auto& name : directory.matches)
            e.save(joined(directory.path, name));
        std::vector<std::string>().swap(directory.matches);
        for (Directory* subdirectory : directory.subdirectories)
            walk(*subdirectory, e);
    }

    // Reads the directory here unless a helper has it; then waits for that one.
    void take(Directory& directory)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A helper that failed gives its directory back.
        listed_.wait(lock, [&] { return directory.listed || !directory.claimed; });
        if (directory.listed)
            return;
        directory.claimed = true;
        lock.unlock();
        list(directory);
    }

    void help()
    {
        FileSystem::detachDescriptorTable();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            waiting_.wait(lock, [&] { return stopping_ || !unread_.empty(); });
            if (stopping_)
                return;
            Directory* directory = unread_.back();
            unread_.pop_back();
            if (directory->claimed)
                continue;
            directory->claimed = true;
            lock.unlock();
            try {
                list(*directory);
                lock.lock();
            } catch (const std::exception&) {
                // Out of memory, say: the walk lists it itself and meets the
                // failure on the calling thread, as without helpers.
                lock.lock();
                directory->matches.clear();
                directory->subdirectories.clear();
                directory->claimed = false;
                listed_.notify_all();
            }
        }
    }

    void list(Directory& directory)
    {
        auto found = FileSystem::Directory::visit(directory.path, patterns_, true);
        directory.matches = std::move(found.matches);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& name : found.subdirectories)
                directory.subdirectories.push_back(&directories_.emplace_back(joined(directory.path, name)));
            // The first subdirectory on top: the helpers follow the walk's order.
            if (!helpers_.empty())
                unread_.insert(unread_.end(), directory.subdirectories.rbegin(), directory.subdirectories.rend());
            directory.listed = true;
        }
        if (found.subdirectories.size() == 1)
            waiting_.notify_one();
        else if (!found.subdirectories.empty())
            waiting_.notify_all();
        listed_.notify_all();
    }

    const std::vector<std::string>& patterns_;
    std::mutex mutex_;
    std::condition_variable waiting_;   // helpers, for unread directories
    std::condition_variable listed_;    // the walk, for a helper's directory
    std::deque<Directory> directories_; // every directory met; addresses stay put
    std::vector<Directory*> unread_;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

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
    if (doRecur && listingThreads > 1)
        ReadAheadWalk(inputPatterns, listingThreads - 1).run(root, *e);
    else if (doRecur)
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

void FileMgr::setListingThreads(int input)
{
    listingThreads = input;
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
