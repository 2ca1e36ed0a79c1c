#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <utility>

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
            std::lock_guard<std::mutex> lock(mtx_);
            q_.push(t);
        }
        cv_.notify_one();
    }

    void enQ(T&& t)
    {
        {
            std::lock_guard<std::mutex> lock(mtx_);
            q_.push(std::move(t));
        }
        cv_.notify_one();
    }

    // Waits until an element is there, then takes it.
    T deQ()
    {
        std::unique_lock<std::mutex> lock(mtx_);
        cv_.wait(lock, [this] { return !q_.empty(); });
        return takeFront();
    }

    // Takes the oldest element, or gives a default value when there is none.
    T deQ_nonempty()
    {
        std::lock_guard<std::mutex> lock(mtx_);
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
        std::lock_guard<std::mutex> lock(mtx_);
        return q_.size();
    }

private:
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
