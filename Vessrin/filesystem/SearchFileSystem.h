#pragma once

// What a search needs of the file system, beside the general file API of
// FileSystem.h: its root, held while it runs; each directory listed once for
// all its patterns; each file read in blocks; and how to tell what could not
// be read from what is left out by design. One declaration for every
// platform; the backends (posix/, win32/) define them, and only a class's
// private data differs between them.

// What the private members of each build need.
#ifdef VESSRIN_WIN32_BACKEND
#include "win32/Win32Api.h"
#else
#include <sys/types.h>
#endif

#include "PathText.h"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FileSystem {

class PatternLookup;

// Throws std::system_error for `error`, an errno value, when it says that
// the system ran short of descriptors or memory (EMFILE, ENFILE, ENOMEM):
// what could not be opened, named by `what`, may hold what is looked for,
// and an answer without it would be wrong. Any other error returns.
void throwIfShortOfResources(int error, const std::string& what);

class Root;

// Gives the calling thread its own table of open descriptors, holding
// nothing but the directory of `keep` (a search's root, or null): its opens
// and closes never wait on those of other threads, and it holds none of its
// caller's descriptors, which the caller may close at any time. Where the
// system cannot, the thread goes on with the shared table.
void detachDescriptorTable(const Root* keep);

// The cores this process may run on, at least 1: over POSIX its CPU
// affinity, which taskset and container limits narrow.
int coresToRunOn();

// What a search does differently in the Windows build, whose backend is the
// Win32 one (vessrin.exe; on Linux, the test build vessrin-win32 over our own
// Win32 layer): it finds the empty search string only in a file that opens,
// where elsewhere every listed file holds it unopened; and the facade takes
// its root there without echoing it.
bool emptyTextOpensFile();
bool echoesRoot();

// True for an error, an errno value, that says an entry below a search's root
// is left out by design rather than unreadable: it vanished or changed into
// something else while the search ran, or it is a symbolic link, a device, a
// pipe or a socket.
bool isLeftOutByDesign(int error);

// Room for the entries a listing reads from the system at a time. Each
// thread that lists directories makes one in its own function and lends it
// to every visit it makes. The backend sizes it: small, for the small
// directories most threads list, until a large one comes.
class ListingBuffer {
public:
    ListingBuffer();
    char* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    void resize(size_t size) { bytes_.resize(size); }
    // Once `stop` is set, a listing read through this room ends at its next
    // batch of entries and selects no file: for a search that has been
    // stopped, which a wide directory would otherwise hold up. Null (as at
    // construction): every listing is read whole.
    void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

private:
    std::vector<char> bytes_;
    const std::atomic<bool>* stop_ = nullptr;
};

// A search's root directory, held while the search runs, so that what lies
// below it is reached without following any symbolic link, even one put in
// place meanwhile. The root itself, and every name in its own path, are
// followed as given. The empty path names no root. Threads that detach their
// descriptor tables must start after it is made: each then holds it in its
// own table. How each backend holds it: posix::ConfinedRoot, win32::Root.
class Root {
public:
    explicit Root(const std::string& path);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    const std::string& path() const { return path_; }
    // Why the root could not be opened (an errno), or 0: below a root that
    // is not open, nothing can be reached.
    int error() const;
    // Whether the path names a regular file (also through a link), which is
    // then no directory: error() says ENOTDIR, and a file root's own path
    // opens as given.
    bool isFile() const;

    // What the backend holds of the root: its private header says what that is.
    struct Held;
    const Held& held() const { return *held_; }

private:
    std::string path_;
    std::unique_ptr<const Held> held_;
};

// Names one after another, each ended by a NUL (which no name holds), in
// blocks that are never moved: a directory of many subdirectories costs
// their names' bytes, not a string each, and is never held twice over while
// the list grows. A name stays where it is while the list lives; an
// iterator is good until the next push_back.
class NameList {
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size;
        size_t used;
    };

public:
    void push_back(std::string_view name);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The names in the order they were added, each as its NUL-ended bytes.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const char*;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = value_type;

        const char* operator*() const { return at_; }
        const_iterator& operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        friend class NameList;
        const_iterator(const Block* block, const Block* end);

        const Block* block_;
        const Block* end_;
        const char* at_;
    };
    const_iterator begin() const { return {blocks_.data(), blocks_.data() + blocks_.size()}; }
    const_iterator end() const { return {blocks_.data() + blocks_.size(), blocks_.data() + blocks_.size()}; }
    // Lets go of the blocks that hold only names before `at`, which nothing
    // reads again: a walk through a long list need not keep what it has
    // been through.
    void dropBefore(const const_iterator& at);

private:
    std::vector<Block> blocks_;
    size_t count_ = 0;
    size_t dropped_ = 0; // blocks let go of, from the first
};

// A directory that a walk has listed, held open where the backend can (the
// Win32 backend holds none), so that its subdirectories are listed from it
// by their names: reaching one then costs the same at any depth.
class OpenDirectory {
public:
    OpenDirectory() = default;
    ~OpenDirectory() { close(); }
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    OpenDirectory(OpenDirectory&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    OpenDirectory& operator=(OpenDirectory&& other) noexcept
    {
        if (this != &other) {
            close();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }

    bool isOpen() const { return descriptor_ >= 0; }
    void close();

private:
    friend class DirectoryReader;
    int descriptor_ = -1;
};

// The listing of one directory as a search takes it: the files its patterns
// select and the subdirectories to descend into, in one read.
class DirectoryReader {
public:
    // What the search's finder takes from one directory.
    struct Visit {
        // Names of the regular files each pattern selects, pattern by
        // pattern, in listing order: a name comes once per pattern.
        std::vector<std::string> matches;
        // Names of the subdirectories to descend into (never a link), but
        // none that an excluded pattern selects.
        std::vector<std::string> subdirectories;
        // Why the directory could not be read, wholly or after the names
        // above, an errno value; 0 when it was read to its end.
        int error = 0;
        // The entries it lists that cannot be read, each name with why (an
        // errno value): one whose kind cannot be learned; in Windows, a file
        // the patterns select or a subdirectory that no path can name
        // (outside the code page, as near as it shows them), for EILSEQ.
        std::vector<std::pair<std::string, int>> unreadable;
    };
    // Reads the directory once, whatever the number of patterns. Given a
    // root, `path` is the root's path or lies below it, and no name below the
    // root is followed if it is a symbolic link; without one, `path` is
    // opened as given. A walk that visits many directories takes the
    // patterns apart once, into a PatternLookup; `excluded`, when given,
    // holds the patterns of the subdirectories it leaves out, under the
    // same rules.
    static Visit visit(const std::string& path, const std::vector<std::string>& patterns, bool withSubdirectories);
    static Visit visit(const std::string& path, const std::vector<std::string>& patterns, bool withSubdirectories,
                       ListingBuffer& buffer, const Root* root);
    static Visit visit(const std::string& path, const PatternLookup& patterns, bool withSubdirectories,
                       ListingBuffer& buffer, const Root* root, const PatternLookup* excluded = nullptr);
    // The same, the names of the subdirectories going into `subdirectories`,
    // when given, in place of the result's: a walk keeps them for as long as
    // it needs them, in a directory of any width.
    static Visit visit(const std::string& path, const PatternLookup& patterns, NameList* subdirectories,
                       ListingBuffer& buffer, const Root* root, const PatternLookup* excluded);
    // The same for the subdirectory `name` of `parent`, opened from it by
    // that name alone when `parent` is open, else for `path` below `root`
    // (which patterns that read a directory's path read in either case).
    // With `keep`, a directory that holds subdirectories stays open in it.
    // Opened by name, a shortage of descriptors or memory is not thrown but
    // is the result's error: only the caller knows the path.
    static Visit visitFrom(const OpenDirectory* parent, const char* name, const std::string& path, const Root& root,
                           const PatternLookup& patterns, NameList* subdirectories, ListingBuffer& buffer,
                           const PatternLookup* excluded, OpenDirectory* keep);
};

// Reads one file from its start in blocks, through the system's own read
// call. The search scans files through it; a file that is not a regular
// file (a pipe or device put in place of one) is never waited on. Without
// a root, `fileSpec` is opened as given; with one, as Root::open opens it.
// With `skipHoles`, the holes of a sparse file, which read as NUL bytes, are
// passed over where the system can tell where they lie.
class FileBatch;
class BlockReader {
public:
    explicit BlockReader(const std::string& fileSpec, const Root* root = nullptr, bool skipHoles = false);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool isOpen() const;
    // Fills `buffer` with up to `size` next bytes; 0 at the end of the file
    // or on a read error.
    size_t read(char* buffer, size_t size);
    // Why the file could not be opened, or a read failed, an errno value; 0
    // while it reads, and for what is never read (not a regular file).
    int error() const;
    // True when a hole lay between the bytes of the last read and those
    // before them.
    bool followsGap() const;
    // The size the file had when opened; 0 when it reports none.
    size_t size() const;
    // The reads from here on give the bytes from `begin` up to `end` (the
    // size at opening at most) and then end, so that several readers of
    // one file can each take a range of it.
    void limitTo(size_t begin, size_t end);
    // Whether both read one file, though it was opened by its name twice:
    // false when the name led elsewhere meanwhile, or the backend cannot tell.
    bool readsSameFileAs(const BlockReader& other) const;
    // The next bytes where the file's batch has read them already (see
    // FileBatch), `size` of them, which count as read; else null.
    const char* readAhead(size_t& size);

private:
    friend class FileBatch;

    int error_;
    // What a batch read ahead, until taken.
    const char* ahead_ = nullptr;
    size_t aheadSize_ = 0;
#ifdef VESSRIN_WIN32_BACKEND
    HANDLE file_;
    // Where the reads stand, and where a range ends.
    size_t offset_;
    size_t end_;
#else
    // A file a batch opened: its descriptor, or -errno.
    BlockReader(int opened, bool skipHoles);
    // Takes the open file `fd_` for a scan if it is a regular file.
    void adopt(bool skipHoles);
    bool findData();

    int fd_;
    dev_t device_;
    ino_t inode_;
    off_t offset_;
    off_t size_;
    // What is left of the size the file had when opened, so that the end of
    // a file is known without a read that returns nothing; unknown (a file
    // that reports no size, such as those under /proc) reads to the end.
    size_t left_;
    bool sizeKnown_;
    // Whether holes are passed over, and where the data read now ends.
    bool sparse_;
    off_t dataEnd_;
    bool followsGap_;
#endif
};

} // namespace FileSystem
