#pragma once

// The file-system layer: file specifications, directory listings, files read
// as text lines or byte blocks, whole-file operations and file information.
// One interface; the platform backend is chosen when the library is built.

// What the private members of each build need.
#ifdef VESSRIN_WIN32_BACKEND
#include "win32/Win32Api.h"
#else
#include <sys/stat.h>
#endif

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FileSystem {

class PatternLookup;

class Path {
public:
    static std::string getFullFileSpec(const std::string& fileSpec);
    static std::string getPath(const std::string& fileSpec);
    static std::string getName(const std::string& fileSpec, bool withExt);
    static std::string getExt(const std::string& fileSpec);
    static std::string fileSpec(const std::string& path, const std::string& name);
    // `directory`, `separator` and `name` in one allocation; with
    // `reuseOwnSeparator`, a directory that ends in "/" or "\\" gets none more
    // (see endsInSeparator).
    static std::string join(const std::string& directory, char separator, const std::string& name,
                            bool reuseOwnSeparator);
    static std::string toLower(const std::string& src);
    static std::string toUpper(const std::string& src);
};

// Throws std::system_error for `error`, an errno value, when it says that
// the system ran short of descriptors or memory (EMFILE, ENFILE, ENOMEM):
// what could not be opened, named by `what`, may hold what is looked for,
// and an answer without it would be wrong. Any other error returns.
void throwIfShortOfResources(int error, const std::string& what);

// Whether `path` ends in a slash or a backslash, judged by characters: in a
// double-byte code page of the Windows build, the second byte of a character
// may be a backslash's.
bool endsInSeparator(const std::string& path);

class Root;

// Gives the calling thread its own table of open descriptors, holding
// nothing but the directory of `keep` (a search's root, or null): its opens
// and closes never wait on those of other threads, and it holds none of its
// caller's descriptors, which the caller may close at any time. Where the
// system cannot, the thread goes on with the shared table.
void detachDescriptorTable(const Root* keep);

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

private:
    std::vector<char> bytes_;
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

class Directory {
public:
    static std::vector<std::string> getFiles(const std::string& path, const std::string& pattern);
    static std::vector<std::string> getDirectories(const std::string& path, const std::string& pattern);
    static bool create(const std::string& path);
    static bool remove(const std::string& path);
    static bool exists(const std::string& path);
    static std::string getCurrentDirectory();
    static bool setCurrentDirectory(const std::string& path);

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
};

using Byte = char;

class Block {
public:
    explicit Block(size_t size);
    Block(const Byte* beg, const Byte* end);

    void push_back(Byte b);
    Byte& operator[](size_t i);
    Byte operator[](size_t i) const;
    bool operator==(const Block& block) const;
    bool operator!=(const Block& block) const;
    size_t size() const;

    // The content as one run of bytes, for bulk transfer.
    const Byte* data() const;

private:
    std::vector<Byte> bytes_;
};

class File {
public:
    enum direction : int { in = 0, out = 1 };
    enum type : int { text = 0, binary = 1 };

    explicit File(const std::string& filespec);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(direction dirn, type typ);
    // The two builds read text lines as each build's handle is defined to.
#ifdef VESSRIN_WIN32_BACKEND
    // One line of any length; its newline is kept when `keepNewLine` is true.
    std::string getLine(bool keepNewLine);
    // The lines up to the end of the file, joined by a space each unless
    // their newlines are kept.
    std::string readText(bool keepNewLine);
#else
    std::string getLine();
#endif
    void putLine(const std::string& s, bool wantReturn);
    Block getBlock(size_t size);
    void putBlock(const Block& blk);
    bool isGood();
    void flush();
    void clear();
    void close();
    std::string name();

    static bool exists(const std::string& file);
    static bool copy(const std::string& src, const std::string& dst, bool failIfExists);
    static bool remove(const std::string& file);

private:
    std::string name_;
    std::unique_ptr<std::ifstream> pIStream;
    std::unique_ptr<std::ofstream> pOStream;
    direction dirn_;
    type typ_;
    bool good_;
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

class FileInfo {
public:
    enum dateFormat : int { fullformat = 0, timeformat = 1, dateformat = 2 };

    explicit FileInfo(const std::string& fileSpec);

    bool good() const;
    std::string name() const;
    std::string date(dateFormat df) const;
    size_t size() const;
    bool isArchive() const;
    bool isCompressed() const;
    bool isDirectory() const;
    bool isEncrypted() const;
    bool isHidden() const;
    bool isNormal() const;
    bool isOffLine() const;
    bool isReadOnly() const;
    bool isSystem() const;
    bool isTemporary() const;
    bool operator<(const FileInfo& fi) const;
    bool operator==(const FileInfo& fi) const;
    bool operator>(const FileInfo& fi) const;
    bool earlier(const FileInfo& fi) const;
    bool later(const FileInfo& fi) const;
    bool smaller(const FileInfo& fi) const;
    bool larger(const FileInfo& fi) const;

private:
    static std::string intToString(long i);
    // The text of `date` for a local calendar time.
    static std::string formatDate(dateFormat df, long month, long day, long year, long hour, long minute, long second);

#ifdef VESSRIN_WIN32_BACKEND
    bool found_;
    WIN32_FIND_DATAA findData_;
#else
    bool error_;
    struct stat statbuf_;
    std::string fileSpec_;
#endif
};

} // namespace FileSystem

// The Windows build has no match, as defined: its find functions match.
#ifndef VESSRIN_WIN32_BACKEND
// Does the bare file name `input` satisfy the file-name pattern `pattern`.
bool match(const std::string& input, const std::string& pattern);
#endif
