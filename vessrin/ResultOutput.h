#pragma once

// vessrin's standard output: each record as soon as it is written to a
// terminal; into a pipe or a file in large blocks, but never held longer
// than a few milliseconds, so that a reader that stops early (head -1) is
// seen to have gone within that time, and the results already found reach
// it while the search looks for more.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vessrin::detail {

class ResultOutput {
public:
    // Writes to the descriptor `fd`; `onFailure` is called, once, from any
    // thread, when a write fails.
    ResultOutput(int fd, std::function<void()> onFailure);
    ~ResultOutput();
    ResultOutput(const ResultOutput&) = delete;
    ResultOutput& operator=(const ResultOutput&) = delete;

    void write(std::string_view record);
    // Writes out what is held; false, as every call after a failed write.
    bool flush();
    // Why a write failed (an errno value), or 0.
    int error() const;

private:
    void flushHeld(std::unique_lock<std::mutex>& lock);
    void flushOnTime();

    // The longest a record waits, and the most bytes held.
    static constexpr std::chrono::milliseconds holdAtMost{1};
    static constexpr std::size_t blockSize = std::size_t{64} * 1024;

    const int fd_;
    const bool lineByLine_;
    std::function<void()> onFailure_;
    mutable std::mutex mutex_;
    std::condition_variable held_;
    std::string buffer_;
    std::chrono::steady_clock::time_point heldSince_;
    bool wroteAny_ = false;
    bool ending_ = false;
    int error_ = 0;
    std::thread flusher_; // not started for a terminal, or when no thread is to be had
};

} // namespace vessrin::detail
