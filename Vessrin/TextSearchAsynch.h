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
    // The directory the paths to scan were listed under: no file is then
    // read through a symbolic link below it, even one put there meanwhile.
    // Without one (empty, as at construction), a path is opened as given,
    // but not when its last name is a link.
    void setRoot(std::string input);
    // Runs the workers over everything the input exchange holds now and
    // returns when every one has ended. What a worker throws (a file that
    // cannot be opened for want of descriptors, no memory) stops the others
    // and is thrown here once all have ended.
    void start();

private:
    void search(std::size_t batch, const FileSystem::Root* below, SharedScans& shared, FirstFailure& failure);
    void joinAll();

    int threadCount;
    IExchange* in;
    IExchange* out;
    std::string pattern;
    bool ignoreCase = false;
    std::vector<std::thread> tpool;
    std::string root;
    UnreadableLog* unreadableLog = nullptr;
};
