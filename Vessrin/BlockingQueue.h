#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace blockingqueue_detail {
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// First in, first out, over a standard queue.
template <typename T> class Fifo {
public:
    void push(const T& t) { q_.push(t); }
    void push(T&& t) { q_.push(std::move(t)); }
    bool empty() const { return q_.empty(); }
    size_t size() const { return q_.size(); }
    T front() const { return q_.front(); }
    T take()
    {
        T t = std::move(q_.front());
        q_.pop();
        return t;
    }
    void clear() { q_ = {}; }

private:
    std::queue<T, std::deque<T>> q_;
};

// First in, first out for strings, front coded in large chunks: a search
// queues every path it lists before the first is taken, and a path shares
// most of its bytes with the one queued before it (the directory). Each
// record holds how many leading bytes it shares with the previous string,
// then the length of the rest and its bytes; both counts are variable-length
// integers (LEB128: 7 bits a byte, high bit set while more follow). No heap
// block per path, and a directory is not written again for each file in it.
class FrontCodedStrings {
public:
    void push(const std::string& s)
    {
        const size_t shared = static_cast<size_t>(
            std::mismatch(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), lastPushed_.size())),
                          lastPushed_.begin())
                .first -
            s.begin());
        const size_t rest = s.size() - shared;
        const size_t need = rest + 20;
        if (chunks_.empty()) {
            chunks_.push_back(Chunk{std::vector<char>(std::max(chunkSize, need)), 0});
        } else if (chunks_.back().bytes.size() - chunks_.back().used < need) {
            // An empty last chunk is the only one, emptied by takes: it grows.
            if (chunks_.back().used == 0)
                chunks_.back().bytes.resize(need);
            else
                chunks_.push_back(Chunk{std::vector<char>(std::max(chunkSize, need)), 0});
        }
        Chunk& back = chunks_.back();
        char* out = putNumber(putNumber(back.bytes.data() + back.used, shared), rest);
        std::copy(s.begin() + static_cast<std::ptrdiff_t>(shared), s.end(), out);
        back.used = static_cast<size_t>(out - back.bytes.data()) + rest;
        lastPushed_ = s;
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    std::string front() const
    {
        size_t at = readAt_;
        return record(chunks_.front(), at, lastTaken_);
    }
    std::string take()
    {
        Chunk& first = chunks_.front();
        std::string s = record(first, readAt_, lastTaken_);
        lastTaken_ = s;
        --count_;
        if (readAt_ == first.used) {
            // A chunk read to its end goes at once, or is used again when it
            // is the only one.
            if (chunks_.size() > 1)
                chunks_.pop_front();
            else
                first.used = 0;
            readAt_ = 0;
        }
        return s;
    }
    void clear() { *this = FrontCodedStrings(); }

private:
    static constexpr size_t chunkSize = size_t{64} * 1024;
    struct Chunk {
        std::vector<char> bytes;
        size_t used;
    };

    static char* putNumber(char* out, size_t n)
    {
        for (; n >= 0x80; n >>= 7)
            *out++ = static_cast<char>(n | 0x80);
        *out++ = static_cast<char>(n);
        return out;
    }

    static size_t getNumber(const char*& in)
    {
        size_t n = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*in++);
            n |= static_cast<size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return n;
        }
    }

    // The record at `at` in `chunk`, completed from `previous`, the string
    // before it; moves `at` past it.
    static std::string record(const Chunk& chunk, size_t& at, const std::string& previous)
    {
        const char* in = chunk.bytes.data() + at;
        const size_t shared = getNumber(in);
        const size_t rest = getNumber(in);
        at = static_cast<size_t>(in - chunk.bytes.data()) + rest;
        std::string s;
        s.reserve(shared + rest);
        s.append(previous, 0, shared).append(in, rest);
        return s;
    }

    std::deque<Chunk> chunks_;
    size_t readAt_ = 0; // in the first chunk
    size_t count_ = 0;
    std::string lastPushed_;
    std::string lastTaken_;
};

template <typename T> struct FifoFor {
    using type = Fifo<T>;
};
template <> struct FifoFor<std::string> {
    using type = FrontCodedStrings;
};
} // namespace blockingqueue_detail

// A first-in first-out queue guarded by one mutex. deQ waits for an element;
// deQ_nonempty and deQ_some never wait, and the search takes only through
// them: it fills a queue completely before anyone takes, so an empty queue
// means the end of the work.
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
        bq.q_.clear();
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
        bq.q_.clear();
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

    // Moves up to `count` oldest elements into `into`, in their order, under
    // one hold of the lock; `into` is emptied first.
    void deQ_some(size_t count, std::vector<T>& into)
    {
        into.clear();
        const auto lock = acquire();
        while (into.size() < count && !q_.empty())
            into.push_back(takeFront());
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
        q_.clear();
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

    T takeFront() { return q_.take(); }

    typename blockingqueue_detail::FifoFor<T>::type q_;
    mutable std::mutex mtx_;
    std::condition_variable cv_;
};
