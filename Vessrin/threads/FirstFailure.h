#pragma once

#include "ThreadSafety.h"

#include <atomic>
#include <exception>

namespace vessrin::detail {

// The first exception of a group of threads that work on one task. A thread
// that fails keeps it here and ends; the others see that the task has failed
// and stop; the thread that joins them all throws it to its own caller.
class FirstFailure {
public:
    // Keeps the exception being handled, unless another one came first.
    void keepCurrent() noexcept
    {
        CheckedLock lock(mutex_);
        if (!first_)
            first_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
    }

    bool happened() const noexcept { return failed_.load(std::memory_order_acquire); }

    // Throws the exception kept, if there is one.
    void rethrow()
    {
        CheckedLock lock(mutex_);
        if (first_)
            std::rethrow_exception(first_);
    }

private:
    CheckedMutex mutex_;
    std::exception_ptr first_ VESSRIN_GUARDED_BY(mutex_);
    std::atomic<bool> failed_{false};
};

} // namespace vessrin::detail
