#pragma once

#include "NeedsCxx17.h"

#include "ThreadSafety.h"

#include <cstddef>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <thread>
#else
#include <pthread.h>
#endif

namespace vessrin::detail {

// The threads of one stage of a search: the one place where a search starts
// a thread, says how much stack it needs, learns that the system gives none,
// and joins them. Threads may start others while the owner joins.
class ThreadCrew {
public:
    ThreadCrew() = default;
    ~ThreadCrew();
    ThreadCrew(const ThreadCrew&) = delete;
    ThreadCrew& operator=(const ThreadCrew&) = delete;

    // Runs `body`, which must not throw, on a new thread with a small stack:
    // no body recurses deeply, and a thread's stack is reserved whole, so the
    // process's address space is left to its memory. False when the system
    // gives no thread (at its limit of threads or of memory for a stack, or
    // in a sandbox that forbids them): the caller does the work some other
    // way. Throws std::bad_alloc.
    bool start(std::function<void()> body);
    // Waits for every thread started, also those started meanwhile; the crew
    // can then start threads again.
    void joinAll();
    std::size_t size();

private:
#ifdef _WIN32
    using Handle = std::thread;
#else
    using Handle = pthread_t;
#endif
    CheckedMutex mutex_;
    std::vector<Handle> threads_ VESSRIN_GUARDED_BY(mutex_);
};

} // namespace vessrin::detail
