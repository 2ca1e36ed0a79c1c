#pragma once

#include "Export.h"
#include "NeedsCxx17.h"

#include "IExchange.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace FileSystem {
class Root;
}
namespace vessrin::detail {
class GlobSet;
}
class UnreadableLog;

// The finder: lists the files under the root whose names match one of the
// patterns and saves their paths into an exchange, pattern by pattern. A
// root that cannot be listed makes search() throw std::system_error, whose
// text is "cannot search ROOT: " and the reason; a directory below it that
// cannot be read goes into the log, if there is one.
class VESSRIN_API FileMgr {
public:
    FileMgr();
    // Stores the four values and searches at once.
    FileMgr(std::string _root, std::vector<std::string> _inputPatterns, bool _doRecur, IExchange* _e);
    explicit FileMgr(IExchange* _e);
    ~FileMgr();

    // Lists the matching files into the exchange; it reads none of them.
    // The root is opened for this listing alone.
    void search();
    // Lists from `top`, which the caller holds open for the whole search and
    // lends to the scan as well, so that both read the one tree.
    void search(const FileSystem::Root& top);
    void addPattern(std::string input);
    // A shell glob that selects file names too, or with "!" excludes them
    // (GlobSet.h); none at construction.
    void addGlob(std::string input);
    void setRoot(std::string input);
    const std::string& getRoot() const;
    void setRecur(bool input);
    // A directory-name pattern, under the rules of the file-name patterns:
    // a recursive search enters no directory below the root that it selects.
    void addExcludedDirectory(std::string input);
    // How many threads may read directories during a recursive search, the
    // calling thread included, up to the number of cores (2 at least); the
    // paths are saved on the calling thread, in the same order, whatever the
    // number.
    void setListingThreads(int input);
    // With true, a root that is a regular file is listed as that one file,
    // whatever the patterns and excluded directories; off at construction,
    // when such a root cannot be searched.
    void setFileRootListed(bool input);
    // Where the directories below the root that cannot be read are kept;
    // without one (as at construction), they are skipped.
    void setUnreadableLog(UnreadableLog* input);
    // Once `signal` is true, the listing saves nothing more and ends soon,
    // within the directory at hand; null (as at construction) means it lists
    // everything. The signal must outlive every search.
    void setStopSignal(const std::atomic<bool>* signal);

private:
    std::shared_ptr<const vessrin::detail::GlobSet> globSet() const;
    void dirProcess(const FileSystem::Root& top);
    void dirRecurProcess(const FileSystem::Root& top);
    // `path` could not be read for `error`: an error when it is `top`.
    void unreadable(const std::string& top, const std::string& path, int error);

    std::string root;
    std::vector<std::string> inputPatterns;
    std::vector<std::string> excludedDirectories;
    std::vector<std::string> globs;
    bool doRecur;
    IExchange* e;
    int listingThreads = 1;
    bool fileRootListed = false;
    UnreadableLog* unreadableLog = nullptr;
    const std::atomic<bool>* stopSignal = nullptr;
};
