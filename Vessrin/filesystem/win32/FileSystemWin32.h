#pragma once

// What only the Win32 backend (FileSystemWin32.inc) declares beyond the
// file-system layer's interface. Private to the library and its tests.

#include "FileSystem.h"
#include "SearchFileSystem.h"
#include "win32/Wildcard.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace FileSystem {

// A search's root, as the Win32 backend holds it.
struct Root::Held : win32::Root {
    using win32::Root::Root;
};

// One walk over one listing of a directory through the Win32 find
// functions; a listing makes one and lets it go before it returns. Patterns
// select by the long name alone, under the find functions' wildcard rules.
// Given a search's root, a directory below it is listed only if no name on
// the way there is a symbolic link.
class DirectoryScan {
public:
    explicit DirectoryScan(const Root* root = nullptr);
    ~DirectoryScan();
    DirectoryScan(const DirectoryScan&) = delete;
    DirectoryScan& operator=(const DirectoryScan&) = delete;

    // The first entry of `path` that is not a directory and whose name
    // `pattern` selects; "" when there is none.
    std::string firstFileName(const std::string& path, const std::string& pattern);
    std::string nextFileName();
    // The same for the entries that are directories.
    std::string firstDirectoryName(const std::string& path, const std::string& pattern);
    std::string nextDirectoryName();
    // Every entry of `path`, files and directories alike, those outside the
    // code page too (see entryName).
    std::string firstName(const std::string& path);
    std::string nextName();
    // Ends the search; the destructor then has nothing left to close.
    void close();
    // Ends the search as close() does, a directory below the root held for
    // the `opens` opens to come from it: each of the files and directories
    // taken from this listing is opened from the directory listed.
    void closeKeeping(size_t opens);
    // Why the last first...Name call could not list the directory, an errno
    // value; 0 when it listed it, also when nothing matched.
    int error() const;

    // The record of the entry named last.
    const WIN32_FIND_DATAA& entry() const { return findData_; }
    // Its name as the Win32 layer gives it.
    const win32::EntryName& entryName() const { return name_; }

private:
    enum class Kind { files, directories, any };
    std::string first(const std::string& path, const std::string& pattern, Kind kind);
    std::string next();
    std::string current();

    const Root* root_;
    HANDLE findHandle_;
    WIN32_FIND_DATAA findData_;
    WIN32_FIND_DATAA* pFindData_;
    win32::EntryName name_;
    // What the walk hands back: entries of this kind whose name this folded
    // pattern selects.
    Kind kind_;
    win32::NameText pattern_;
    // Entries the search has handed back so far: "." and ".." are the
    // first two or none.
    int entries_;
    int error_;
};

// The patterns of one search, applied to each long name as the find
// functions' wildcards would (win32/Wildcard.h), on names folded as the
// Win32 layer folds them. A plain name, "*.ext" and every name are looked up
// at once, so that the patterns that select a name are found at a cost that
// does not grow with their number; the other forms are tried one by one.
// A search's PatternLookup builds it once.
class NamePatterns {
public:
    explicit NamePatterns(const std::vector<std::string>& patterns);

    // Calls `selected(i)` for each pattern i that selects the folded name.
    template <typename Selected> void forEach(const win32::NameText& name, Selected selected) const
    {
        for (const size_t i : everyName_)
            selected(i);
        lookUp(plain_, name, selected);
        const auto dot = name.rfind('.');
        if (dot != win32::NameText::npos && !byExtension_.empty())
            lookUp(byExtension_, name.substr(dot + 1), selected);
        for (const auto& [i, pattern] : others_)
            if (win32::wildcardMatch(name, pattern))
                selected(i);
    }

private:
    using Index = std::unordered_map<win32::NameText, std::vector<size_t>>;

    template <typename Selected> static void lookUp(const Index& index, const win32::NameText& key, Selected selected)
    {
        if (index.empty())
            return;
        const auto found = index.find(key);
        if (found != index.end())
            for (const size_t i : found->second)
                selected(i);
    }

    std::vector<size_t> everyName_;
    Index plain_;
    Index byExtension_;
    std::vector<std::pair<size_t, win32::NameText>> others_;
};

} // namespace FileSystem
