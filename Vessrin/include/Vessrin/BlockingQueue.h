#pragma once

#include "NeedsCxx17.h"

#include "FrontCodedStrings.h"
#include "ThreadSafety.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <queue>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// A first-in first-out queue guarded by one mutex, which no operation holds
// together with another queue's. deQ_nonempty never waits: an empty queue
// gives the empty value. While the queue is being filled (from beginFilling
// to endFilling), deQSome waits for more rather than report the end; deQ
// waits for an element in any case.
template <typename T> class BlockingQueue {
public:
    BlockingQueue() = default;
    // With Holds::brief for a queue that no one fills or empties many at a
    // time under its lock, which is then tried a while before a thread
    // sleeps on it.
    explicit BlockingQueue(CheckedMutex::Holds holds) : mtx_(holds) {}

    BlockingQueue(const BlockingQueue& bq) : q_(bq.elements()) {}

    BlockingQueue(BlockingQueue&& bq) noexcept : q_(bq.takeElements()) {}

    BlockingQueue& operator=(const BlockingQueue& bq)
    {
        if (this != &bq)
            replaceElements(bq.elements());
        return *this;
    }

    // Takes the source's elements, which leaves it empty; the source must
    // not be in use by another thread.
    BlockingQueue& operator=(BlockingQueue&& bq) noexcept
    {
        if (this != &bq)
            replaceElements(bq.takeElements());
        return *this;
    }

    void enQ(const T& t) { push(t); }
    void enQ(T&& t) { push(std::move(t)); }

    // Appends every element of `ts`, in order, under one hold of the lock;
    // `ts` is left empty.
    void enQAll(std::vector<T>& ts)
    {
        if (ts.empty())
            return;
        bool wake;
        {
            CheckedLock lock(mtx_);
            wake = append(ts);
        }
        wakeAfterAppending(ts, wake);
    }

    // The same, but only when no other thread holds the lock: false, and
    // `ts` left as it was, when one does.
    bool tryEnQAll(std::vector<T>& ts)
    {
        if (ts.empty())
            return true;
        if (!mtx_.try_lock())
            return false;
        bool wake;
        try {
            wake = append(ts);
        } catch (...) {
            // Out of memory, say: the lock must not stay held by nobody.
            mtx_.unlock();
            throw;
        }
        mtx_.unlock();
        wakeAfterAppending(ts, wake);
        return true;
    }

    // Waits until an element is there, then takes it.
    T deQ()
    {
        CheckedLock lock(mtx_);
        waitUntil(lock, [this]() VESSRIN_REQUIRES(mtx_) { return !q_.empty(); });
        T t = takeFront();
        passOn();
        return t;
    }

    // Takes the oldest element, or gives a default value when there is none.
    T deQ_nonempty()
    {
        CheckedLock lock(mtx_);
        return q_.empty() ? T() : takeFront();
    }

    // Moves the oldest elements into `into` (emptied first), in their order,
    // under one hold of the lock: up to `count`, and no more than a fair part
    // of what is there for each of `takers` threads taking at once, so that
    // the last elements still spread over all of them. While the queue is
    // being filled, waits for an element first: with `settle`, first that
    // long while the elements that come wake nobody (only endFilling ends it
    // early), then until one comes. A taker that is back at once after each
    // element would be woken for each; after settling it takes many at once.
    // True when it took any.
    bool deQSome(size_t count, size_t takers, std::vector<T>& into,
                 std::chrono::microseconds settle = std::chrono::microseconds::zero())
    {
        into.clear();
        CheckedLock lock(mtx_);
        if (settle > settle.zero() && q_.empty() && filling_) {
            const auto until = std::chrono::steady_clock::now() + settle;
            while (filling_ && cv_.wait_until(lock.native(), until) == std::cv_status::no_timeout) {
            }
        }
        waitUntil(lock, [this]() VESSRIN_REQUIRES(mtx_) { return !q_.empty() || !filling_; });
        if (takers <= 1 && count >= q_.size()) {
            // All of it: out of the queue under the lock, unpacked outside
            // it, so that no saver waits for the unpacking. The store, read
            // empty, is the next one's.
            Elements taken;
            std::swap(taken, q_);
            std::swap(q_, spare_);
            lock.unlock();
            while (!taken.empty())
                into.push_back(takeFrontOf(taken));
            lock.lock();
            std::swap(spare_, taken);
            return !into.empty();
        }
        const size_t share = takers <= 1 ? q_.size() : std::max<size_t>(1, q_.size() / (4 * takers));
        const size_t taking = std::min({count, share, q_.size()});
        while (into.size() < taking)
            into.push_back(takeFront());
        passOn();
        return !into.empty();
    }

    // From now on deQSome waits for elements rather than report the end.
    void beginFilling()
    {
        CheckedLock lock(mtx_);
        filling_ = true;
    }

    // No more elements come: every deQSome that waits takes what is left,
    // then reports the end.
    void endFilling()
    {
        {
            CheckedLock lock(mtx_);
            filling_ = false;
        }
        cv_.notify_all();
    }

    bool isFilling()
    {
        CheckedLock lock(mtx_);
        return filling_;
    }

    // A copy of the oldest element, or a default value when there is none.
    T front()
    {
        CheckedLock lock(mtx_);
        return q_.empty() ? T() : q_.front();
    }

    void clear()
    {
        CheckedLock lock(mtx_);
        q_ = Elements();
    }

    size_t size()
    {
        CheckedLock lock(mtx_);
        return q_.size();
    }

private:
    // Strings, the one use of the queue, are stored front coded.
    using Elements = std::conditional_t<std::is_same_v<T, std::string>, vessrin::detail::FrontCodedStrings,
                                        std::queue<T, std::deque<T>>>;

    // Each under the lock alone, so that no two queues' locks are ever held
    // at once.
    Elements elements() const
    {
        CheckedLock lock(mtx_);
        return q_;
    }

    Elements takeElements() noexcept
    {
        CheckedLock lock(mtx_);
        Elements taken = std::move(q_);
        q_ = Elements();
        return taken;
    }

    void replaceElements(Elements elements) noexcept
    {
        CheckedLock lock(mtx_);
        q_ = std::move(elements);
    }

    // Whether a taker waits for these first elements.
    bool append(std::vector<T>& ts) VESSRIN_REQUIRES(mtx_)
    {
        const bool wake = q_.empty() && waiting_ != 0;
        for (auto& t : ts)
            q_.push(std::move(t));
        return wake;
    }

    void wakeAfterAppending(std::vector<T>& ts, bool wake)
    {
        ts.clear();
        if (wake)
            cv_.notify_one();
    }

    template <typename U> void push(U&& t)
    {
        bool wake;
        {
            CheckedLock lock(mtx_);
            wake = q_.empty() && waiting_ != 0;
            q_.push(std::forward<U>(t));
        }
        // A notification costs a call into the kernel: it is made only for a
        // taker that waits for an empty queue; that taker wakes the next.
        if (wake)
            cv_.notify_one();
    }

    template <typename Ready> void waitUntil(CheckedLock& lock, Ready ready) VESSRIN_REQUIRES(mtx_)
    {
        while (!ready()) {
            ++waiting_;
            cv_.wait(lock.native());
            --waiting_;
        }
    }

    // After a take: what is left goes to the next taker who waits.
    void passOn() VESSRIN_REQUIRES(mtx_)
    {
        if (!q_.empty() && waiting_ != 0)
            cv_.notify_one();
    }

    T takeFront() VESSRIN_REQUIRES(mtx_) { return takeFrontOf(q_); }

    static T takeFrontOf(Elements& elements)
    {
        if constexpr (std::is_same_v<Elements, vessrin::detail::FrontCodedStrings>) {
            return elements.take();
        } else {
            T t = std::move(elements.front());
            elements.pop();
            return t;
        }
    }

    Elements q_ VESSRIN_GUARDED_BY(mtx_);
    Elements spare_ VESSRIN_GUARDED_BY(mtx_); // empty: the store of the last take of all
    mutable CheckedMutex mtx_;
    std::condition_variable cv_;
    size_t waiting_ VESSRIN_GUARDED_BY(mtx_) = 0; // threads in cv_.wait
    bool filling_ VESSRIN_GUARDED_BY(mtx_) = false;
};
