#pragma once

#include "Export.h"
#include "NeedsCxx17.h"

// The file-system layer's general file API: file specifications, directory
// listings, files read as text lines or byte blocks, whole-file operations
// and file information. One interface; the platform backend is chosen when
// the library is built. What a search needs of the file system (its root,
// its listings, the scan's reader) is the library's own, beside it:
// filesystem/SearchFileSystem.h.

// What the private members of each build need.
#ifdef VESSRIN_WIN32_BACKEND
#include "win32/Win32Api.h"
#else
#include <sys/stat.h>
#endif

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace FileSystem {

class VESSRIN_API Path {
public:
    static std::string getFullFileSpec(const std::string& fileSpec);
    static std::string getPath(const std::string& fileSpec);
    static std::string getName(const std::string& fileSpec, bool withExt);
    static std::string getExt(const std::string& fileSpec);
    static std::string fileSpec(const std::string& path, const std::string& name);
    static std::string toLower(const std::string& src);
    static std::string toUpper(const std::string& src);
};

class VESSRIN_API Directory {
public:
    static std::vector<std::string> getFiles(const std::string& path, const std::string& pattern);
    static std::vector<std::string> getDirectories(const std::string& path, const std::string& pattern);
    static bool create(const std::string& path);
    static bool remove(const std::string& path);
    static bool exists(const std::string& path);
    static std::string getCurrentDirectory();
    static bool setCurrentDirectory(const std::string& path);
};

using Byte = char;

class VESSRIN_API Block {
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

class VESSRIN_API File {
public:
    enum direction : int { in = 0, out = 1 };
    enum type : int { text = 0, binary = 1 };

    explicit File(const std::string& filespec);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(direction dirn, type typ);
    // One line of at most 254 bytes, without its newline; a longer one
    // leaves the handle bad.
    std::string getLine();
    // One line of any length; its newline is kept when `keepNewLine` is true.
    std::string getLine(bool keepNewLine);
    // The lines up to the end of the file, joined by a space each unless
    // their newlines are kept.
    std::string readText(bool keepNewLine);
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

class VESSRIN_API FileInfo {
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

// Does the bare file name `input` satisfy the file-name pattern `pattern`, by
// the Linux listing's rule. The Windows listing applies the find functions'
// wildcards instead.
VESSRIN_API bool match(const std::string& input, const std::string& pattern);
