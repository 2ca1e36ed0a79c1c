#include "FileMgr.h"

#include "FileSystem.h"
#include "FirstFailure.h"
#include "Platform.h"
#include "ThreadSafety.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The directory, the separator and the name, in one allocation.
std::string joined(const std::string& directory, const std::string& name)
{
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory);
    if (!platform::joinsAfterOwnSeparator || path.empty() || (path.back() != '\\' && path.back() != '/'))
        path.push_back(platform::separator);
    path.append(name);
    return path;
}

// The recursive listing: depth first, pre-order, each directory's files
// pattern by pattern before its subdirectories, in listing order. Helper
// threads, when there are any, read directories ahead while the calling
// thread walks the tree and alone saves into the exchange: what the exchange
// receives, and when, is what a walk on the calling thread alone gives.
class ReadAheadWalk {
public:
    // `root` is open before any helper starts, so that each holds it.
    ReadAheadWalk(const FileSystem::Root& root, const std::vector<std::string>& patterns, int helperCount)
        : root_(root),
          patterns_(patterns)
    {
        helpers_.reserve(static_cast<std::size_t>(std::max(helperCount, 0)));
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

    ~ReadAheadWalk() { stop(); }

    ReadAheadWalk(const ReadAheadWalk&) = delete;
    ReadAheadWalk& operator=(const ReadAheadWalk&) = delete;

    // Walks the tree from the root. What a helper threw is thrown here once
    // every helper has ended, even when the walk could do without it.
    void run(IExchange& e)
    {
        FileSystem::ListingBuffer buffer;
        walk(*std::make_shared<Node>(root_.path(), Place()), e, buffer);
        stop();
        failure_.rethrow();
    }

private:
    // The index of each directory on the way down from the root: the walk
    // meets directories in the lexicographic order of their places.
    using Place = std::vector<std::uint32_t>;

    // One directory of the tree: held by its parent until the walk has been
    // through it, and by the helpers' queue until a helper takes it off.
    struct Node {
        Node(std::string p, Place at) : path(std::move(p)), place(std::move(at)) {}
        std::string path;
        Place place;
        // Under the walk's mutex_, which the analysis cannot name from here.
        bool claimed = false;
        // Set under the lock; read without it where a stale false is harmless.
        std::atomic<bool> listed{false};
        std::vector<std::string> matches;
        std::vector<std::shared_ptr<Node>> subdirectories;
    };

    void walk(Node& directory, IExchange& e, FileSystem::ListingBuffer& buffer)
    {
        if (failure_.happened())
            failure_.rethrow();
        take(directory, buffer);
        for (const auto& name : directory.matches)
            e.save(joined(directory.path, name));
        release(directory.matches.size() + directory.subdirectories.size());
        std::vector<std::string>().swap(directory.matches);
        for (const auto& subdirectory : directory.subdirectories)
            walk(*subdirectory, e, buffer);
        directory.subdirectories.clear();
    }

    // Reads the directory here unless a helper has it; then waits for that one.
    void take(Node& directory, FileSystem::ListingBuffer& buffer)
    {
        // Mostly the helpers are ahead: no need to meet them at the lock.
        if (directory.listed.load(std::memory_order_acquire))
            return;
        CheckedLock lock(mutex_);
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

    void help()
    {
        try {
            FileSystem::detachDescriptorTable();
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

    void serve(FileSystem::ListingBuffer& buffer)
    {
        CheckedLock lock(mutex_);
        for (;;) {
            while (!stopping_ && (unread_.empty() || paused_))
                waiting_.wait(lock.native());
            if (stopping_)
                return;
            const auto directory = unread_.top();
            unread_.pop();
            if (directory->claimed)
                continue;
            directory->claimed = true;
            lock.unlock();
            list(*directory, buffer);
            lock.lock();
        }
    }

    void stop()
    {
        {
            CheckedLock lock(mutex_);
            stopping_ = true;
        }
        waiting_.notify_all();
        for (auto& helper : helpers_)
            if (helper.joinable())
                helper.join();
    }

    void list(Node& directory, FileSystem::ListingBuffer& buffer)
    {
        auto found = FileSystem::Directory::visit(directory.path, patterns_, true, buffer, &root_);
        directory.matches = std::move(found.matches);
        for (const auto& name : found.subdirectories) {
            auto place = directory.place;
            place.push_back(static_cast<std::uint32_t>(directory.subdirectories.size()));
            directory.subdirectories.push_back(std::make_shared<Node>(joined(directory.path, name), std::move(place)));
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
            directory.listed.store(true, std::memory_order_release);
        }
        if (found.subdirectories.size() == 1)
            waiting_.notify_one();
        else if (!found.subdirectories.empty())
            waiting_.notify_all();
        listed_.notify_all();
    }

    // The walk is through `count` entries of a listed directory.
    void release(std::size_t count)
    {
        const auto before = held_.fetch_sub(count);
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

    const FileSystem::Root& root_;
    const std::vector<std::string>& patterns_;
    CheckedMutex mutex_;
    std::condition_variable waiting_; // helpers, for unread directories
    std::condition_variable listed_;  // the walk, for a helper's directory
    // Helpers read first what the walk will reach first.
    struct ReachedLater {
        bool operator()(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) const
        {
            return b->place < a->place;
        }
    };
    std::priority_queue<std::shared_ptr<Node>, std::vector<std::shared_ptr<Node>>, ReachedLater>
        unread_ VESSRIN_GUARDED_BY(mutex_);
    // Entries listed ahead that the walk has not been through. The helpers
    // pause at the bound, so that a large tree is not held twice over, as
    // names and as paths, and go on once the walk has caught up halfway.
    static constexpr std::size_t mostHeld = std::size_t{1} << 16;
    std::atomic<std::size_t> held_{0};
    bool paused_ VESSRIN_GUARDED_BY(mutex_) = false;
    bool stopping_ VESSRIN_GUARDED_BY(mutex_) = false;
    FirstFailure failure_;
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
    const FileSystem::Root top(root);
    search(top);
}

void FileMgr::search(const FileSystem::Root& top)
{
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
        e->save(joined(top.path(), name));
}

void FileMgr::dirRecurProcess(const FileSystem::Root& top)
{
    // More readers than cores would only wait for each other.
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    const int helpers = std::min(listingThreads, cores) - 1;
    // Every directory below is reached from the root without following a link.
    ReadAheadWalk(top, inputPatterns, helpers).run(*e);
}
