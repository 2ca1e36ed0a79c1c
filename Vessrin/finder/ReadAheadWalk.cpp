#include "ReadAheadWalk.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

namespace vessrin::detail {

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
    try {
        walk(top, e, unreadable, buffer);
        if (!stopAsked())
            e.saveAll(paths_);
    } catch (...) {
        // Helpers may be listing directories of what is left: they end first.
        stop();
        dismantle(std::move(top.listing));
        throw;
    }
    stop();
    dismantle(std::move(top.listing));
    failure_.rethrow();
}

void ReadAheadWalk::walk(Node& top, IExchange& e, const OnUnreadable& unreadable, FileSystem::ListingBuffer& buffer)
{
    std::vector<Frame> frames;
    std::string path = root_.path();
    for (Node* next = &top;;) {
        if (next != nullptr) {
            if (failure_.happened())
                failure_.rethrow();
            if (stopAsked())
                return;
            take(*next, path, e, buffer);
            if (next->listing) {
                takeFiles(*next->listing, path, e, unreadable);
                frames.push_back({next, path.size(), next->listing->names.begin()});
            }
        }
        if (frames.empty())
            return;
        Frame& frame = frames.back();
        Listing& listing = *frame.directory->listing;
        path.resize(frame.pathLength);
        if (frame.next == listing.subdirectoryCount) {
            // Everything below has gone already: nothing but this level goes.
            frame.directory->listing.reset();
            frames.pop_back();
            next = nullptr;
            continue;
        }
        const std::uint32_t inBlock = frame.next % Listing::blockSize;
        if (inBlock == 0) {
            // A helper may be making it: only under the lock. What the
            // walk has been through, no helper reads again.
            if (frame.block != nullptr)
                listing.blocks[frame.next / Listing::blockSize - 1].reset();
            walkSpare_.refill();
            CheckedLock lock(mutex_);
            listing.names.dropBefore(frame.name);
            frame.block = blockOf(*frame.directory, listing, frame.next, frame.name, walkSpare_);
        }
        next = &frame.block[inBlock];
        FileSystem::appendName(path, *frame.name);
        ++frame.next;
        ++frame.name;
    }
}

void ReadAheadWalk::takeFiles(Listing& listing, const std::string& path, IExchange& e, const OnUnreadable& unreadable)
{
    if (listing.error != 0) {
        FileSystem::throwIfShortOfResources(listing.error, "cannot open the directory " + path);
        unreadable(path, listing.error);
    }
    for (const auto& [name, error] : listing.unreadable)
        unreadable(FileSystem::joinedPath(path, name), error);
    std::vector<std::pair<std::string, int>>().swap(listing.unreadable);
    for (const auto& name : listing.matches)
        paths_.push_back(FileSystem::joinedPath(path, name));
    if (paths_.size() < mostUnsaved)
        e.trySaveAll(paths_);
    else
        e.saveAll(paths_);
    release(heldBy(listing));
    std::vector<std::string>().swap(listing.matches);
}

void ReadAheadWalk::dismantle(std::unique_ptr<Listing> listing)
{
    std::vector<std::unique_ptr<Listing>> left;
    left.push_back(std::move(listing));
    while (!left.empty()) {
        const std::unique_ptr<Listing> last = std::move(left.back());
        left.pop_back();
        if (!last || !last->blocks)
            continue;
        for (std::uint32_t first = 0; first < last->subdirectoryCount; first += Listing::blockSize)
            if (const auto& block = last->blocks[first / Listing::blockSize])
                for (std::uint32_t i = 0; i < std::min(Listing::blockSize, last->subdirectoryCount - first); ++i)
                    if (block[i].listing)
                        left.push_back(std::move(block[i].listing));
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
        // No table of descriptors of its own: the directories held open are
        // the walk's, for every thread of it.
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
        // Its path, from the names on the way up, unless it opens by its
        // name from the directory above and no pattern reads its path; the
        // directories on the way stay while one below them waits to be listed.
        way.clear();
        if (!directory->parent->listing->opened.isOpen() || patterns_.needsDirectory())
            for (const Node* at = directory; at != nullptr; at = at->parent)
                way.push_back(at);
        lock.unlock();
        spare.refill();
        if (another)
            startHelper();
        path.clear();
        if (!way.empty()) {
            path = root_.path();
            for (auto at = way.rbegin() + 1; at != way.rend(); ++at)
                FileSystem::appendName(path, (*at)->name);
        }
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
    Listing* const above = directory.parent == nullptr ? nullptr : directory.parent->listing.get();
    const bool fromAbove = above != nullptr && above->opened.isOpen();
    FileSystem::NameList names;
    FileSystem::OpenDirectory opened;
    const bool mayHold = mayHoldOpen(directory);
    auto found =
        FileSystem::DirectoryReader::visitFrom(fromAbove ? &above->opened : nullptr, directory.name, path, root_,
                                               patterns_, &names, buffer, excluded_, mayHold ? &opened : nullptr);
    if (mayHold && !opened.isOpen())
        open_.fetch_sub(1);
    if (fromAbove)
        listedFrom(*above);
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
    listing->unlisted = listing->subdirectoryCount;
    listing->opened = std::move(opened);
    listing->blocks = std::make_unique<std::unique_ptr<Node[]>[]>(
        (listing->subdirectoryCount + Listing::blockSize - 1) / Listing::blockSize);
    // The first block here, outside the lock: the whole of most listings.
    makeBlock(directory, *listing, 0, listing->names.begin(), nullptr);
    return listing;
}

bool ReadAheadWalk::mayHoldOpen(const Node& directory)
{
    const Node* at = &directory;
    for (int depth = 0; depth < holdsOpenFrom; ++depth, at = at->parent)
        if (at->parent == nullptr)
            return false;
    if (open_.fetch_add(1) < mostOpen)
        return true;
    open_.fetch_sub(1);
    return false;
}

void ReadAheadWalk::listedFrom(Listing& above)
{
    // The last of them: no thread opens anything from it any more.
    if (above.unlisted.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        above.opened.close();
        open_.fetch_sub(1);
    }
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

} // namespace vessrin::detail
