#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <utility>

namespace blockingqueue_detail {
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace blockingqueue_detail

// A first-in first-out queue guarded by one mutex. A take from an empty
// queue never waits: the search fills it completely before anyone takes.
template <typename T> class BlockingQueue {
public:
    BlockingQueue() = default;

    BlockingQueue(const BlockingQueue& bq)
    {
        std::lock_guard<std::mutex> lock(bq.mtx_);
        q_ = bq.q_;
    }

    BlockingQueue(BlockingQueue&& bq)
    {
        std::lock_guard<std::mutex> lock(bq.mtx_);
        q_ = std::move(bq.q_);
        bq.q_ = {};
    }

    BlockingQueue& operator=(const BlockingQueue& bq)
    {
        if (this != &bq) {
            std::scoped_lock lock(mtx_, bq.mtx_);
            q_ = bq.q_;
        }
        return *this;
    }

    // The source must not be in use by another thread.
    BlockingQueue& operator=(BlockingQueue&& bq)
    {
        if (this == &bq)
            return *this;
        std::lock_guard<std::mutex> lock(mtx_);
        q_ = bq.q_;
        while (!bq.q_.empty())
            bq.q_.pop();
        return *this;
    }

    void enQ(const T& t)
    {
        {
            const auto lock = acquire();
            q_.push(t);
        }
        cv_.notify_one();
    }

    void enQ(T&& t)
    {
        {
            const auto lock = acquire();
            q_.push(std::move(t));
        }
        cv_.notify_one();
    }

    // Waits until an element is there, then takes it.
    T deQ()
    {
        auto lock = acquire();
        cv_.wait(lock, [this] { return !q_.empty(); });
        return takeFront();
    }

    // Takes the oldest element, or gives a default value when there is none.
    T deQ_nonempty()
    {
        const auto lock = acquire();
        return q_.empty() ? T() : takeFront();
    }

    // A copy of the oldest element, or a default value when there is none.
    T front()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        return q_.empty() ? T() : q_.front();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        q_ = {};
    }

    size_t size()
    {
        const auto lock = acquire();
        return q_.size();
    }

private:
    // Takes mtx_, trying a while before sleeping: every hold is the move of
    // one element, far shorter than a sleep and a wake-up in the kernel, which
    // is what a plain lock costs each time many workers take at once.
    std::unique_lock<std::mutex> acquire() const
    {
        std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
        for (int spins = 0; spins < 200 && !lock.owns_lock(); ++spins) {
            blockingqueue_detail::cpuRelax();
            (void)lock.try_lock();
        }
        if (!lock.owns_lock())
            lock.lock();
        return lock;
    }

    T takeFront()
    {
        T t = std::move(q_.front());
        q_.pop();
        return t;
    }

    std::queue<T, std::deque<T>> q_;
    mutable std::mutex mtx_;
    std::condition_variable cv_;
};
