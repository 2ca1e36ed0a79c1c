#pragma once

#include "FrontCodedStrings.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <queue>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// A first-in first-out queue guarded by one mutex. deQ_nonempty never waits:
// an empty queue gives the empty value. While the queue is being filled
// (from beginFilling to endFilling), deQ_some waits for more rather than
// report the end; deQ waits for an element in any case.
template <typename T> class BlockingQueue {
public:
    BlockingQueue() = default;

    BlockingQueue(const BlockingQueue& bq)
    {
        std::lock_guard<std::mutex> lock(bq.mtx_);
        q_ = bq.q_;
    }

    BlockingQueue(BlockingQueue&& bq) noexcept
    {
        std::lock_guard<std::mutex> lock(bq.mtx_);
        q_ = std::move(bq.q_);
        bq.q_ = Elements();
    }

    BlockingQueue& operator=(const BlockingQueue& bq)
    {
        if (this != &bq) {
            std::scoped_lock lock(mtx_, bq.mtx_);
            q_ = bq.q_;
        }
        return *this;
    }

    // Takes the source's elements, which leaves it empty; the source must
    // not be in use by another thread.
    BlockingQueue& operator=(BlockingQueue&& bq) noexcept
    {
        if (this == &bq)
            return *this;
        std::lock_guard<std::mutex> lock(mtx_);
        q_ = std::move(bq.q_);
        bq.q_ = Elements();
        return *this;
    }

    void enQ(const T& t) { push(t); }
    void enQ(T&& t) { push(std::move(t)); }

    // Appends every element of `ts`, in order, under one hold of the lock;
    // `ts` is left empty.
    void enQ_all(std::vector<T>& ts)
    {
        if (ts.empty())
            return;
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mtx_);
            wake = q_.empty() && waiting_ != 0;
            for (auto& t : ts)
                q_.push(std::move(t));
        }
        ts.clear();
        if (wake)
            cv_.notify_one();
    }

    // Waits until an element is there, then takes it.
    T deQ()
    {
        std::unique_lock<std::mutex> lock(mtx_);
        waitUntil(lock, [this] { return !q_.empty(); });
        T t = takeFront();
        passOn();
        return t;
    }

    // Takes the oldest element, or gives a default value when there is none.
    T deQ_nonempty()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        return q_.empty() ? T() : takeFront();
    }

    // Moves the oldest elements into `into` (emptied first), in their order,
    // under one hold of the lock: up to `count`, and no more than a fair part
    // of what is there for each of `takers` threads taking at once, so that
    // the last elements still spread over all of them. While the queue is
    // being filled, waits for an element first. True when it took any.
    bool deQ_some(size_t count, size_t takers, std::vector<T>& into)
    {
        into.clear();
        std::unique_lock<std::mutex> lock(mtx_);
        waitUntil(lock, [this] { return !q_.empty() || !filling_; });
        const size_t share = takers <= 1 ? q_.size() : std::max<size_t>(1, q_.size() / (4 * takers));
        const size_t taking = std::min({count, share, q_.size()});
        while (into.size() < taking)
            into.push_back(takeFront());
        passOn();
        return !into.empty();
    }

    // From now on deQ_some waits for elements rather than report the end.
    void beginFilling()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        filling_ = true;
    }

    // No more elements come: every deQ_some that waits takes what is left,
    // then reports the end.
    void endFilling()
    {
        {
            std::lock_guard<std::mutex> lock(mtx_);
            filling_ = false;
        }
        cv_.notify_all();
    }

    bool isFilling()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        return filling_;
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
        q_ = Elements();
    }

    size_t size()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        return q_.size();
    }

private:
    // Strings, the one use of the queue, are stored front coded.
    using Elements =
        std::conditional_t<std::is_same_v<T, std::string>, FrontCodedStrings, std::queue<T, std::deque<T>>>;

    template <typename U> void push(U&& t)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mtx_);
            wake = q_.empty() && waiting_ != 0;
            q_.push(std::forward<U>(t));
        }
        // A notification costs a call into the kernel: it is made only for a
        // taker that waits for an empty queue; that taker wakes the next.
        if (wake)
            cv_.notify_one();
    }

    template <typename Ready> void waitUntil(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        while (!ready()) {
            ++waiting_;
            cv_.wait(lock);
            --waiting_;
        }
    }

    // After a take: what is left goes to the next taker who waits.
    void passOn()
    {
        if (!q_.empty() && waiting_ != 0)
            cv_.notify_one();
    }

    T takeFront()
    {
        if constexpr (std::is_same_v<Elements, FrontCodedStrings>) {
            return q_.take();
        } else {
            T t = std::move(q_.front());
            q_.pop();
            return t;
        }
    }

    Elements q_;
    mutable std::mutex mtx_;
    std::condition_variable cv_;
    size_t waiting_ = 0; // threads in cv_.wait, under mtx_
    bool filling_ = false;
};
