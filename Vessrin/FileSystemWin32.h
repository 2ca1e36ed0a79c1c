#pragma once

// What only the Win32 backend (FileSystemWin32.inc) declares beyond the
// file-system layer's interface. Private to the library and its tests.

#include "FileSystem.h"

#include <string>

namespace FileSystem {

// One walk over one search of the Win32 find functions; a listing makes one
// and lets it go before it returns. Given a search's root, a directory below
// it is listed only if no name on the way there is a symbolic link.
class DirectoryScan {
public:
    explicit DirectoryScan(const Root* root = nullptr);
    ~DirectoryScan();
    DirectoryScan(const DirectoryScan&) = delete;
    DirectoryScan& operator=(const DirectoryScan&) = delete;

    // The first entry that is not a directory of the search on
    // Path::fileSpec(path, pattern); "" when there is none.
    std::string firstFileName(const std::string& path, const std::string& pattern);
    std::string nextFileName();
    // The same for the entries that are directories.
    std::string firstDirectoryName(const std::string& path, const std::string& pattern);
    std::string nextDirectoryName();
    // Ends the search; the destructor then has nothing left to close.
    void close();

    // The record of the entry named last.
    const WIN32_FIND_DATAA& entry() const { return findData_; }

private:
    std::string first(const std::string& path, const std::string& pattern, bool directories);
    std::string next(bool directories);
    std::string current(bool directories);

    const Root* root_;
    HANDLE findHandle_;
    WIN32_FIND_DATAA findData_;
    WIN32_FIND_DATAA* pFindData_;
    // Entries the search has handed back so far: "." and ".." are the
    // first two or none.
    int entries_;
};

} // namespace FileSystem
