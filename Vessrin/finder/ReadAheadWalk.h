#pragma once

#include "FirstFailure.h"
#include "IExchange.h"
#include "PatternLookup.h"
#include "SearchFileSystem.h"
#include "ThreadCrew.h"
#include "ThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vessrin::detail {

// The recursive listing: depth first, pre-order, each directory's files
// pattern by pattern before its subdirectories, in listing order. Helper
// threads, when there are any, read directories ahead while the calling
// thread walks the tree and alone saves into the exchange: what the exchange
// receives, and when, is what a walk on the calling thread alone gives. The
// walk keeps its own stack of directories and one path, a name per level:
// a tree of any depth fits on a small stack, and costs time and memory in
// proportion to its size.
class ReadAheadWalk {
public:
    // `root` is open before any helper starts, so that each holds it. No
    // directory below it that an `excluded` pattern selects is entered.
    // Up to `helperCount` helpers start as the walk goes, while directories
    // wait that no helper is free to read: none before the root is listed.
    // Once `stop` (when given) is true, the walk saves nothing more and ends
    // within the directory at hand.
    ReadAheadWalk(const FileSystem::Root& root, const FileSystem::PatternLookup& patterns,
                  const FileSystem::PatternLookup* excluded, int helperCount, const std::atomic<bool>* stop = nullptr);
    ~ReadAheadWalk();

    ReadAheadWalk(const ReadAheadWalk&) = delete;
    ReadAheadWalk& operator=(const ReadAheadWalk&) = delete;

    // Walks the tree from the root, and tells `unreadable` the path of each
    // directory it could not read and of each entry it could not read, and
    // why (an errno value), the root's included, on the calling thread, as
    // the walk reaches it. What a helper
    // threw is thrown here once every helper has ended, even when the walk
    // could do without it.
    using OnUnreadable = std::function<void(const std::string& path, int error)>;
    void run(IExchange& e, const OnUnreadable& unreadable);

private:
    struct Listing;

    // One directory of the tree, held by its parent's listing from when a
    // thread claims it until the walk has been through it. It knows its
    // place by its parent and its index there, and its path by the names on
    // the way up: its size does not grow with its depth.
    struct Node {
        const Node* parent = nullptr;
        const char* name = nullptr; // in the parent's listing; none for the root
        // None when the directory held nothing the walk needs.
        std::unique_ptr<Listing> listing;
        std::uint32_t index = 0;
        // Under the walk's mutex_: touched only through claimOf, which says so.
        bool claimed = false;
        // Set under the lock; read without it where a stale false is harmless.
        std::atomic<bool> listed{false};
    };

    // What one directory holds for the walk.
    struct Listing {
        // Held open, in a deep tree, until its last subdirectory is listed
        // from it: each is then reached by its name alone.
        FileSystem::OpenDirectory opened;
        std::atomic<std::uint32_t> unlisted{0}; // subdirectories not listed from it yet
        int error = 0;                          // why it could not be read
        std::vector<std::string> matches;
        std::vector<std::pair<std::string, int>> unreadable; // entries of it that cannot be read
        FileSystem::NameList names;                          // the subdirectories' names
        std::uint32_t subdirectoryCount = 0;
        // The subdirectories' nodes, a block at a time: a block is made
        // when a thread first claims one of its nodes, in order, and goes
        // once the walk is through it. A wide directory's subdirectories
        // cost little more than their names until the walk comes near.
        static constexpr std::uint32_t blockSize = 256;
        std::unique_ptr<std::unique_ptr<Node[]>[]> blocks;
    };
    // Room for one block's nodes, made by a thread before it takes the
    // lock: the blocks of a wide listing are not allocated while the other
    // threads wait on it.
    struct SpareBlock {
        std::unique_ptr<Node[]> nodes;
        bool wanted = false; // a full block was made: more are likely
        void refill()
        {
            if (wanted && !nodes)
                nodes = std::make_unique<Node[]>(Listing::blockSize);
        }
    };
    // The nodes of the block of the `index`-th subdirectory of `directory`,
    // whose name `name` points at, made when none are: a full block in the
    // spare's room, when it has some.
    Node* blockOf(const Node& directory, Listing& listing, std::uint32_t index,
                  FileSystem::NameList::const_iterator name, SpareBlock& spare) VESSRIN_REQUIRES(mutex_);
    // The same block made, in `room` when given, by the thread that reads
    // the listing or under the lock.
    static Node* makeBlock(const Node& directory, Listing& listing, std::uint32_t index,
                           FileSystem::NameList::const_iterator name, std::unique_ptr<Node[]> room);

    // The walk below `top`, whose listing stays for the caller to let go
    // of, when the walk stops or throws.
    void walk(Node& top, IExchange& e, const OnUnreadable& unreadable, FileSystem::ListingBuffer& buffer);
    // One directory the walk is in: the subdirectory it goes into next, and
    // the length of the walk's path there.
    struct Frame {
        Node* directory;
        std::size_t pathLength;
        FileSystem::NameList::const_iterator name;
        std::uint32_t next = 0;
        Node* block = nullptr; // the nodes of the next one's block
    };
    // The walk's part of a listing it has reached: what it could not read,
    // and its files' paths.
    void takeFiles(Listing& listing, const std::string& path, IExchange& e, const OnUnreadable& unreadable);
    // Lets go of `listing` and of all that was read ahead below it, a level
    // at a time, with no call per level.
    static void dismantle(std::unique_ptr<Listing> listing);
    // Reads the directory here unless a helper has it; then waits for that one.
    // The paths not yet saved go first: the workers need not wait with it.
    void take(Node& directory, const std::string& path, IExchange& e, FileSystem::ListingBuffer& buffer);
    void help();
    void serve(FileSystem::ListingBuffer& buffer);
    // Whether another helper is wanted now, which is then counted as started.
    bool helperWanted() VESSRIN_REQUIRES(mutex_);
    void startHelper();
    // Keeps what this thread threw and stops the helpers: the walk's answer
    // would lack a directory, and the walk throws it to its caller.
    void fail();
    void stop();
    bool stopAsked() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
    // Reads the directory at `path` and publishes its listing.
    void list(Node& directory, const std::string& path, FileSystem::ListingBuffer& buffer);
    // `path` may be empty when the directory above is held open and no
    // pattern reads the directory's path.
    std::unique_ptr<Listing> read(const Node& directory, const std::string& path, FileSystem::ListingBuffer& buffer);
    // Whether the directory's listing may stay open for its subdirectories,
    // which it then counts as held.
    bool mayHoldOpen(const Node& directory);
    // One of the subdirectories of `above`, held open, has been listed.
    void listedFrom(Listing& above);
    // Hands the listing to the walk, and its subdirectories to the helpers.
    void publish(Node& directory, std::unique_ptr<Listing> listing) VESSRIN_REQUIRES(mutex_);
    // The walk is through `count` entries of a listed directory.
    void release(std::size_t count);

    // A directory's claim, which a thread takes before it lists the directory.
    bool& claimOf(Node& directory) VESSRIN_REQUIRES(mutex_) { return directory.claimed; }

    const FileSystem::Root& root_;
    const FileSystem::PatternLookup& patterns_;
    const FileSystem::PatternLookup* excluded_; // null: none
    const std::atomic<bool>* stop_;
    // The walk's: the paths it has listed but not saved, in order. It saves
    // them when the exchange is free, and sleeps on the exchange's lock, where
    // the workers meet, only with many waiting, or before it waits anyway.
    std::vector<std::string> paths_;
    static constexpr std::size_t mostUnsaved = 4096;
    CheckedMutex mutex_;
    std::condition_variable waiting_;                          // helpers, for unread directories
    std::condition_variable listed_;                           // the walk, for a helper's directory
    const Node* awaited_ VESSRIN_GUARDED_BY(mutex_) = nullptr; // the one it waits for
    // Helpers read first what the walk will reach first.
    struct ReachedLater {
        // Whether the walk reaches the `a`-th subdirectory of `aParent`
        // after the `b`-th of `bParent`.
        bool operator()(const Node* aParent, std::uint32_t a, const Node* bParent, std::uint32_t b) const;
    };
    // The subdirectories of one listing that no thread has claimed yet,
    // from the `next`-th, named by `name`, to the last, in the order the
    // walk reaches them.
    struct Run {
        const Node* parent;
        Listing* listing;
        std::uint32_t next;
        FileSystem::NameList::const_iterator name;
    };
    struct RunReachedLater {
        bool operator()(const Run& a, const Run& b) const { return ReachedLater()(a.parent, a.next, b.parent, b.next); }
    };
    // A heap of runs, the one whose next directory the walk reaches first
    // on top: one entry per listing, however many subdirectories it holds,
    // keeps the helpers' lock short. Only directories no thread has
    // claimed: the walk takes off what it claims itself, always the first
    // of them, so that none stays behind here once the walk has been
    // through it.
    std::vector<Run> unread_ VESSRIN_GUARDED_BY(mutex_);
    // The first unread directory, taken off.
    Node* takeFirstUnread(SpareBlock& spare) VESSRIN_REQUIRES(mutex_);
    SpareBlock walkSpare_; // the walk's own
    // Entries listed ahead that the walk has not been through, a listing
    // counting as some more for its own room: a tree of many small
    // directories holds a listing for every few entries. The helpers pause
    // at the bound, so that a large tree is not held twice over, as names
    // and as paths, and go on once the walk has caught up halfway.
    static constexpr std::size_t mostHeld = std::size_t{1} << 14;
    static constexpr std::size_t heldPerListing = 8;
    static std::size_t heldBy(const Listing& listing)
    {
        return listing.matches.size() + listing.subdirectoryCount + heldPerListing;
    }
    std::atomic<std::size_t> held_{0};
    // Directories are held open only from this depth on, where reaching one
    // by its path would cost more, and only so many at a time, so that the
    // walk leaves descriptors to the scan and to its caller.
    static constexpr int holdsOpenFrom = 32;
    static constexpr int mostOpen = 64;
    std::atomic<int> open_{0};
    bool paused_ VESSRIN_GUARDED_BY(mutex_) = false;
    bool stopping_ VESSRIN_GUARDED_BY(mutex_) = false;
    // Helpers start as the work shows a need for them: the walk starts the
    // first once the root's listing holds subdirectories, and a helper that
    // leaves directories unread while no other is free starts the next; up
    // to half of them, and youngHelpers at most, until the first
    // youngListings directories are listed. Threads started all at once,
    // before the root is even listed, only delay the first results: they
    // take the cores that the first scans, the caller who takes the results
    // and their reader need, and each start holds up the thread that makes it.
    int helpersWanted_ VESSRIN_GUARDED_BY(mutex_);
    int helpersStarted_ VESSRIN_GUARDED_BY(mutex_) = 0;
    int helpersIdle_ VESSRIN_GUARDED_BY(mutex_) = 0;
    static constexpr std::size_t youngListings = 64;
    static constexpr int youngHelpers = 2;
    std::size_t listings_ VESSRIN_GUARDED_BY(mutex_) = 0; // published
    FirstFailure failure_;
    vessrin::detail::ThreadCrew helpers_;
};

} // namespace vessrin::detail
