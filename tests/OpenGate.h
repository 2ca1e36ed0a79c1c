#pragma once

// Holds the opening of files or directories, or the reading of files, until
// the test lets them through, so that a test can see what a search does
// while part of the tree is still out of its reach, whatever the timing.
// Needs fanotify's permission events (root, and a kernel that has them).
// Below, an "open" is a read for a gate over reads.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class OpenGate {
public:
    enum class Kind { files, directories, reads };

    // Holds every open of a `kind` entry directly in one of `directories`
    // (not those themselves), beyond the first `allowed`. Null, with the
    // reason in `why`, when the system cannot hold opens here.
    static std::unique_ptr<OpenGate> over(const std::vector<std::string>& directories, Kind kind, std::size_t allowed,
                                          std::string& why);
    // Lets everything through that it holds, and all that comes later.
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    // Lets through up to `total` opens in all, from now on.
    void allow(std::size_t total);
    // Lets everything through from now on.
    void openAll();
    // How many opens of the kind it has let through.
    std::size_t opened();
    // How many opens of the kind it holds now.
    std::size_t held();
    // Waits until it holds an open.
    void waitUntilHolding();
    // Waits until it holds `count` opens at once; false when they have not
    // come within a minute (the search would hang without the gate).
    bool waitUntilHolding(std::size_t count);

private:
    OpenGate(int fanotify, Kind kind, std::size_t allowed, std::vector<unsigned long long> markedInodes);
    void serve();
    void answerHeld(std::unique_lock<std::mutex>& lock);

    const int fanotify_;
    int wake_[2];
    const Kind kind_;
    // The directories watched: their own opens always pass.
    const std::vector<unsigned long long> markedInodes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t limit_;
    std::size_t opened_ = 0;
    std::vector<int> held_;
    std::thread server_;
};

} // namespace testsupport
