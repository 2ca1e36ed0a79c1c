#pragma once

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

// A std::mutex that the analysis knows.
class VESSRIN_CAPABILITY CheckedMutex {
public:
    void lock() VESSRIN_ACQUIRE() { mutex_.lock(); }
    void unlock() VESSRIN_RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds a CheckedMutex from construction to destruction, but while
// unlocked; `native()` is what a std::condition_variable waits on.
class VESSRIN_SCOPED_CAPABILITY CheckedLock {
public:
    explicit CheckedLock(CheckedMutex& mutex) VESSRIN_ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~CheckedLock() VESSRIN_RELEASE() {}
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

    void lock() VESSRIN_ACQUIRE() { lock_.lock(); }
    void unlock() VESSRIN_RELEASE() { lock_.unlock(); }
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};
