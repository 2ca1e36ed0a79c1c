#pragma once

#include "IExchange.h"

namespace FileSystem {
class Root;
}

#include <string>
#include <vector>

// The finder: lists the files under the root whose names match one of the
// patterns and saves their paths into an exchange, pattern by pattern.
class FileMgr {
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
    void setRoot(std::string input);
    const std::string& getRoot() const;
    void setRecur(bool input);
    // How many threads may read directories during a recursive search, the
    // calling thread included, up to the number of cores (2 at least); the
    // paths are saved on the calling thread, in the same order, whatever the
    // number.
    void setListingThreads(int input);

private:
    void dirProcess(const FileSystem::Root& top);
    void dirRecurProcess(const FileSystem::Root& top);

    std::string root;
    std::vector<std::string> inputPatterns;
    bool doRecur;
    IExchange* e;
    int listingThreads = 1;
};
