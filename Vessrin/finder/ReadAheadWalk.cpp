#include "ReadAheadWalk.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

bool ReadAheadWalk::ReachedLater::operator()(const Node* aParent, std::uint32_t a, const Node* bParent,
                                             std::uint32_t b) const
{
    // The walk reaches b first if b's branch comes first where the two
    // branches part. Directories wait only while nothing below them is
    // known, so no two that wait hold one another.
    const auto depthOf = [](const Node* node) {
        std::size_t depth = 0;
        for (; node->parent != nullptr; node = node->parent)
            ++depth;
        return depth;
    };
    // One level up: the directory above, as its parent's subdirectory.
    const auto up = [](const Node*& parent, std::uint32_t& index) {
        index = parent->index;
        parent = parent->parent;
    };
    for (auto depthA = depthOf(aParent), depthB = depthOf(bParent); depthA != depthB;)
        if (depthA > depthB) {
            up(aParent, a);
            --depthA;
        } else {
            up(bParent, b);
            --depthB;
        }
    while (aParent != bParent) {
        up(aParent, a);
        up(bParent, b);
    }
    return b < a;
}

ReadAheadWalk::ReadAheadWalk(const FileSystem::Root& root, const FileSystem::PatternLookup& patterns,
                             const FileSystem::PatternLookup* excluded, int helperCount, const std::atomic<bool>* stop)
    : root_(root),
      patterns_(patterns),
      excluded_(excluded),
      stop_(stop),
      helpersWanted_(std::max(helperCount, 0))
{
}

ReadAheadWalk::~ReadAheadWalk()
{
    stop();
}

void ReadAheadWalk::run(IExchange& e, const OnUnreadable& unreadable)
{
    FileSystem::ListingBuffer buffer;
    buffer.stopWhen(stop_);
    Node top;
    walk(top, root_.path(), e, unreadable, buffer);
    if (!stopAsked())
        e.saveAll(paths_);
    stop();
    failure_.rethrow();
}

void ReadAheadWalk::walk(Node& directory, const std::string& path, IExchange& e, const OnUnreadable& unreadable,
                         FileSystem::ListingBuffer& buffer)
{
    if (failure_.happened())
        failure_.rethrow();
    if (stopAsked()) {
        // Helpers may be listing directories of a listing above, which goes
        // as the walk returns: they end first.
        stop();
        return;
    }
    take(directory, path, e, buffer);
    const std::unique_ptr<Listing> listing = std::move(directory.listing);
    if (!listing)
        return;
    try {
        if (listing->error != 0)
            unreadable(path, listing->error);
        for (const auto& [name, error] : listing->unreadable)
            unreadable(FileSystem::joinedPath(path, name), error);
        std::vector<std::pair<std::string, int>>().swap(listing->unreadable);
        for (const auto& name : listing->matches)
            paths_.push_back(FileSystem::joinedPath(path, name));
        if (paths_.size() < mostUnsaved)
            e.trySaveAll(paths_);
        else
            e.saveAll(paths_);
        release(heldBy(*listing));
        std::vector<std::string>().swap(listing->matches);
        Node* block = nullptr;
        auto name = listing->names.begin();
        for (std::uint32_t i = 0; i < listing->subdirectoryCount; ++i, ++name) {
            const std::uint32_t inBlock = i % Listing::blockSize;
            if (inBlock == 0) {
                // A helper may be making it: only under the lock. What the
                // walk has been through, no helper reads again.
                if (block != nullptr)
                    listing->blocks[i / Listing::blockSize - 1].reset();
                walkSpare_.refill();
                CheckedLock lock(mutex_);
                listing->names.dropBefore(name);
                block = blockOf(directory, *listing, i, name, walkSpare_);
            }
            walk(block[inBlock], FileSystem::joinedPath(path, *name), e, unreadable, buffer);
        }
    } catch (...) {
        // Helpers may be listing directories of this listing: they end
        // before it goes.
        stop();
        throw;
    }
}

void ReadAheadWalk::take(Node& directory, const std::string& path, IExchange& e, FileSystem::ListingBuffer& buffer)
{
    // Mostly the helpers are ahead: no need to meet them at the lock.
    if (directory.listed.load(std::memory_order_acquire))
        return;
    e.saveAll(paths_);
    CheckedLock lock(mutex_);
    // Only the helper that lists this one wakes the walk.
    awaited_ = &directory;
    while (!directory.listed && claimOf(directory) && !failure_.happened())
        listed_.wait(lock.native());
    awaited_ = nullptr;
    if (failure_.happened())
        failure_.rethrow();
    if (directory.listed)
        return;
    claimOf(directory) = true;
    // Nothing the walk has reached comes before it: it is first in the queue.
    if (!unread_.empty() && unread_.front().parent == directory.parent && unread_.front().next == directory.index)
        takeFirstUnread(walkSpare_);
    lock.unlock();
    list(directory, path, buffer);
    // The first helper, once the walk has listed a directory that holds
    // others: none for a tree of one directory.
    lock.lock();
    const bool first = helpersStarted_ == 0 && helperWanted();
    lock.unlock();
    if (first)
        startHelper();
}

void ReadAheadWalk::help()
{
    try {
        FileSystem::detachDescriptorTable(&root_);
        FileSystem::ListingBuffer buffer;
        buffer.stopWhen(stop_);
        serve(buffer);
    } catch (...) {
        fail();
    }
}

void ReadAheadWalk::fail()
{
    failure_.keepCurrent();
    {
        CheckedLock lock(mutex_);
        stopping_ = true;
    }
    waiting_.notify_all();
    listed_.notify_all();
}

void ReadAheadWalk::serve(FileSystem::ListingBuffer& buffer)
{
    std::vector<const Node*> way;
    std::string path;
    SpareBlock spare;
    CheckedLock lock(mutex_);
    for (;;) {
        ++helpersIdle_;
        while (!stopping_ && (unread_.empty() || paused_))
            waiting_.wait(lock.native());
        --helpersIdle_;
        if (stopping_ || stopAsked())
            return;
        Node* const directory = takeFirstUnread(spare);
        claimOf(*directory) = true;
        // Directories still wait, and no helper is free for them.
        const bool another = helperWanted();
        // Its path, from the names on the way up; the directories on the way
        // stay while one below them waits to be listed.
        way.clear();
        for (const Node* at = directory; at != nullptr; at = at->parent)
            way.push_back(at);
        lock.unlock();
        spare.refill();
        if (another)
            startHelper();
        path = root_.path();
        for (auto at = way.rbegin() + 1; at != way.rend(); ++at)
            path = FileSystem::joinedPath(path, (*at)->name);
        auto listing = read(*directory, path, buffer);
        // Held on to take the next directory: once per directory.
        lock.lock();
        publish(*directory, std::move(listing));
    }
}

bool ReadAheadWalk::helperWanted()
{
    if (stopping_ || helpersStarted_ >= helpersWanted_ || unread_.empty() || helpersIdle_ != 0)
        return false;
    if (listings_ < youngListings && helpersStarted_ >= std::clamp(helpersWanted_ / 2, 1, youngHelpers))
        return false;
    ++helpersStarted_;
    return true;
}

void ReadAheadWalk::startHelper()
{
    bool started = false;
    try {
        started = helpers_.start([this] { help(); });
    } catch (...) {
        fail();
        return;
    }
    if (!started) {
        // Out of threads: those running, and the walk, read what is left.
        CheckedLock lock(mutex_);
        helpersWanted_ = --helpersStarted_;
    }
}

void ReadAheadWalk::stop()
{
    {
        CheckedLock lock(mutex_);
        stopping_ = true;
    }
    waiting_.notify_all();
    helpers_.joinAll();
}

void ReadAheadWalk::list(Node& directory, const std::string& path, FileSystem::ListingBuffer& buffer)
{
    auto listing = read(directory, path, buffer);
    CheckedLock lock(mutex_);
    publish(directory, std::move(listing));
}

std::unique_ptr<ReadAheadWalk::Listing> ReadAheadWalk::read(const Node& directory, const std::string& path,
                                                            FileSystem::ListingBuffer& buffer)
{
    FileSystem::NameList names;
    auto found = FileSystem::DirectoryReader::visit(path, patterns_, &names, buffer, &root_, excluded_);
    if (found.error == 0 && found.matches.empty() && found.unreadable.empty() && names.empty())
        return nullptr;
    auto listing = std::make_unique<Listing>();
    listing->error = found.error;
    listing->matches = std::move(found.matches);
    listing->unreadable = std::move(found.unreadable);
    listing->subdirectoryCount = static_cast<std::uint32_t>(names.size());
    // Moved, the names stay where they are.
    listing->names = std::move(names);
    if (listing->subdirectoryCount == 0)
        return listing;
    listing->blocks = std::make_unique<std::unique_ptr<Node[]>[]>(
        (listing->subdirectoryCount + Listing::blockSize - 1) / Listing::blockSize);
    // The first block here, outside the lock: the whole of most listings.
    makeBlock(directory, *listing, 0, listing->names.begin(), nullptr);
    return listing;
}

ReadAheadWalk::Node* ReadAheadWalk::blockOf(const Node& directory, Listing& listing, std::uint32_t index,
                                            FileSystem::NameList::const_iterator name, SpareBlock& spare)
{
    if (const auto& block = listing.blocks[index / Listing::blockSize])
        return block.get();
    const bool full = listing.subdirectoryCount - (index - index % Listing::blockSize) >= Listing::blockSize;
    spare.wanted = spare.wanted || full;
    return makeBlock(directory, listing, index, name, full ? std::move(spare.nodes) : nullptr);
}

ReadAheadWalk::Node* ReadAheadWalk::makeBlock(const Node& directory, Listing& listing, std::uint32_t index,
                                              FileSystem::NameList::const_iterator name, std::unique_ptr<Node[]> room)
{
    // Nodes are claimed in order: the first to be claimed is the block's first.
    const std::uint32_t first = index - index % Listing::blockSize;
    const std::uint32_t size = std::min(Listing::blockSize, listing.subdirectoryCount - first);
    std::unique_ptr<Node[]>& block = listing.blocks[index / Listing::blockSize];
    block = room ? std::move(room) : std::make_unique<Node[]>(size);
    for (std::uint32_t i = index - first; i < size; ++i, ++name) {
        block[i].parent = &directory;
        block[i].name = *name;
        block[i].index = first + i;
    }
    return block.get();
}

void ReadAheadWalk::publish(Node& directory, std::unique_ptr<Listing> listing)
{
    const auto count = listing ? listing->subdirectoryCount : 0;
    const auto entries = listing ? heldBy(*listing) : 0;
    const bool full = held_.fetch_add(entries) + entries >= mostHeld;
    if (helpersWanted_ != 0 && count != 0) {
        unread_.push_back({&directory, listing.get(), 0, listing->names.begin()});
        std::push_heap(unread_.begin(), unread_.end(), RunReachedLater());
    }
    // Asked again under the lock, where the walk decides to resume.
    paused_ = paused_ || (full && held_.load() >= mostHeld);
    directory.listing = std::move(listing);
    ++listings_;
    directory.listed.store(true, std::memory_order_release);
    if (count == 1)
        waiting_.notify_one();
    else if (count > 1)
        waiting_.notify_all();
    if (awaited_ == &directory)
        listed_.notify_one();
}

ReadAheadWalk::Node* ReadAheadWalk::takeFirstUnread(SpareBlock& spare)
{
    // Its node first: a block that cannot be made leaves the queue as it was.
    const Run& top = unread_.front();
    Node* const first = blockOf(*top.parent, *top.listing, top.next, top.name, spare) + top.next % Listing::blockSize;
    // The run's next directory comes later than its first: it takes its
    // place among the others anew.
    std::pop_heap(unread_.begin(), unread_.end(), RunReachedLater());
    Run& run = unread_.back();
    ++run.next;
    ++run.name;
    if (run.next == run.listing->subdirectoryCount)
        unread_.pop_back();
    else
        std::push_heap(unread_.begin(), unread_.end(), RunReachedLater());
    return first;
}

void ReadAheadWalk::release(std::size_t count)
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
