/*
 * Gathers records in a buffer and sends them to a descriptor in blocks. write() flushes directly
 * when a record should not wait; otherwise the flusher thread does it once the block is due. Both
 * go through flushHeld() under one mutex, which also guards the clock and the error. The
 * destructor does not flush, so flush() has to come last.
 */
#include "ResultOutput.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vessrin::detail {

ResultOutput::ResultOutput(int fd, std::function<void()> onFailure)
    : fd_(fd),
      lineByLine_(isatty(fd) != 0),
      onFailure_(std::move(onFailure))
{
    if (lineByLine_)
        return;
    buffer_.reserve(blockSize);
    try {
        flusher_ = std::thread([this] { flushOnTime(); });
    } catch (const std::system_error&) {
        // Without a thread of its own, the output writes every record at once.
    }
}

ResultOutput::~ResultOutput()
{
    {
        // Set under the mutex, so the flusher cannot test ending_ just before and then sleep
        // through the notification.
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    held_.notify_all();
    if (flusher_.joinable())
        flusher_.join();
}

void ResultOutput::write(std::string_view record)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (error_ != 0)
        return;
    const bool wasEmpty = buffer_.empty();
    buffer_.append(record);
    // The first at once, so that a reader can start.
    if (lineByLine_ || !wroteAny_ || !flusher_.joinable() || buffer_.size() >= blockSize ||
        (!wasEmpty && std::chrono::steady_clock::now() - heldSince_ >= holdAtMost)) {
        flushHeld(lock);
        return;
    }
    // Only the record that starts a block sets the clock; later ones share its deadline.
    if (wasEmpty) {
        heldSince_ = std::chrono::steady_clock::now();
        lock.unlock();
        held_.notify_one();
    }
}

bool ResultOutput::flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    flushHeld(lock);
    return error_ == 0;
}

int ResultOutput::error() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void ResultOutput::flushHeld(std::unique_lock<std::mutex>& lock)
{
    std::size_t done = 0;
    // A write may be partial: if 60 of 100 bytes go out, the next pass sends the other 40.
    while (error_ == 0 && done < buffer_.size()) {
        const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            error_ = errno;
        else
            done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
    wroteAny_ = true;
    // Moved out first, so it runs once; unlocked, so it may call back into this object without
    // deadlock.
    if (error_ != 0 && onFailure_) {
        const auto onFailure = std::move(onFailure_);
        onFailure_ = nullptr;
        lock.unlock();
        onFailure();
        lock.lock();
    }
}

void ResultOutput::flushOnTime()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (buffer_.empty()) {
            held_.wait(lock);
            continue;
        }
        const auto due = heldSince_ + holdAtMost;
        // Loops back after waking, since write() may have flushed meanwhile and begun a block with
        // a later deadline.
        if (std::chrono::steady_clock::now() < due) {
            held_.wait_until(lock, due);
            continue;
        }
        flushHeld(lock);
    }
}

} // namespace vessrin::detail
