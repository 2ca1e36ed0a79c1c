#pragma once

#include "NeedsCxx17.h"

// Which mutex guards which state, said so that clang checks it
// (-Wthread-safety): a member marked VESSRIN_GUARDED_BY(m) is touched only
// while `m` is held, a function marked VESSRIN_REQUIRES(m) is called only so.
// Other compilers see plain code.

#include <mutex>

#if defined(__clang__)
#define VESSRIN_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VESSRIN_THREAD_ATTRIBUTE(x)
#endif

#define VESSRIN_CAPABILITY VESSRIN_THREAD_ATTRIBUTE(capability("mutex"))
#define VESSRIN_SCOPED_CAPABILITY VESSRIN_THREAD_ATTRIBUTE(scoped_lockable)
#define VESSRIN_GUARDED_BY(m) VESSRIN_THREAD_ATTRIBUTE(guarded_by(m))
#define VESSRIN_REQUIRES(m) VESSRIN_THREAD_ATTRIBUTE(requires_capability(m))
#define VESSRIN_ACQUIRE(...) VESSRIN_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define VESSRIN_RELEASE(...) VESSRIN_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define VESSRIN_TRY_ACQUIRE(...) VESSRIN_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

// A std::mutex that the analysis knows. One whose holds are all brief is
// tried a while before a thread sleeps on it: the hold ends long before a
// sleep and a wake-up in the kernel would, and many threads that meet there
// would otherwise each pay for both.
class VESSRIN_CAPABILITY CheckedMutex {
public:
    enum class Holds { any, brief };
    explicit CheckedMutex(Holds holds = Holds::any) : brief_(holds == Holds::brief) {}

    void lock() VESSRIN_ACQUIRE() { take(); }
    // Takes it only when no one holds it: true when taken.
    bool try_lock() VESSRIN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void unlock() VESSRIN_RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

private:
    friend class CheckedLock;
    void take()
    {
        if (brief_)
            for (int tries = 0; tries < 100; ++tries) {
                if (mutex_.try_lock())
                    return;
                pause();
            }
        mutex_.lock();
    }
    // Tells the processor that this thread waits on another: a core's other
    // hardware thread gets its share meanwhile.
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::mutex mutex_;
    const bool brief_;
};

// Holds a CheckedMutex from construction to destruction, but while
// unlocked; `native()` is what a std::condition_variable waits on.
class VESSRIN_SCOPED_CAPABILITY CheckedLock {
public:
    explicit CheckedLock(CheckedMutex& mutex) VESSRIN_ACQUIRE(mutex) : mutex_(mutex), lock_(taken(mutex)) {}
    ~CheckedLock() VESSRIN_RELEASE() {}
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

    void lock() VESSRIN_ACQUIRE() { lock_ = taken(mutex_); }
    void unlock() VESSRIN_RELEASE() { lock_.unlock(); }
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    static std::unique_lock<std::mutex> taken(CheckedMutex& mutex)
    {
        mutex.take();
        return std::unique_lock<std::mutex>(mutex.native(), std::adopt_lock);
    }

    CheckedMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
};
