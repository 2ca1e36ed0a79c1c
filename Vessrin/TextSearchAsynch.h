#pragma once

#include "IExchange.h"

#include <string>
#include <thread>
#include <vector>

namespace FileSystem {
class Root;
}
class FirstFailure;
class SharedScans;
class UnreadableLog;

// The worker pool: threads that take paths from one exchange, scan each file
// for the search string and save the paths of the files that hold it into
// another exchange.
class TextSearchAsynch {
public:
    TextSearchAsynch();
    TextSearchAsynch(IExchange* _in, IExchange* _out);
    TextSearchAsynch(IExchange* _in, IExchange* _out, std::string _pattern, int _threadCount);
    ~TextSearchAsynch();
    TextSearchAsynch(const TextSearchAsynch&) = delete;
    TextSearchAsynch& operator=(const TextSearchAsynch&) = delete;

    void setThreadCount(int input);
    int getThreadCount() const;
    void setPattern(std::string input);
    // With true, ASCII letters match in either case.
    void setIgnoreCase(bool input);
    // Where the files that cannot be opened or read are kept; without one
    // (as at construction), they count as not holding the search string.
    void setUnreadableLog(UnreadableLog* input);
    // Runs the workers over everything the input exchange holds now and
    // returns when every one has ended. What a worker throws (a file that
    // cannot be opened for want of descriptors, no memory) stops the others
    // and is thrown here once all have ended. Each path is opened as given,
    // but not when its last name is a link.
    void start();
    // The same for paths listed below `below`, which the caller holds open
    // until this returns: no file is read through a symbolic link below it,
    // even one put there meanwhile.
    void start(const FileSystem::Root& below);

private:
    void search(std::size_t batch, const FileSystem::Root* below, SharedScans& shared, FirstFailure& failure);
    void run(const FileSystem::Root* below);
    void joinAll();

    int threadCount;
    IExchange* in;
    IExchange* out;
    std::string pattern;
    bool ignoreCase = false;
    std::vector<std::thread> tpool;
    UnreadableLog* unreadableLog = nullptr;
};
