#include "ThreadCrew.h"

#include <memory>
#include <system_error>
#include <utility>

namespace vessrin::detail {

namespace {

// The sanitizers' checks take stack of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// A thread's deepest calls, a worker's or the listing's, take some tens of
// KiB: an open, a read, an exception thrown through them.
constexpr std::size_t smallStack = sanitized ? std::size_t{4} << 20 : std::size_t{256} << 10;

#ifndef _WIN32
void* runBody(void* body)
{
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}
#endif

} // namespace

ThreadCrew::~ThreadCrew()
{
    joinAll();
}

bool ThreadCrew::start(std::function<void()> body)
{
    CheckedLock lock(mutex_);
    threads_.reserve(threads_.size() + 1);
#ifdef _WIN32
    // The system's stacks are reserved small there already.
    try {
        threads_.emplace_back(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
#else
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, smallStack);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, runBody, owned.get());
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return false;
    // The thread owns its body now.
    static_cast<void>(owned.release());
    threads_.push_back(thread);
    return true;
#endif
}

// Threads may start others meanwhile: each is taken out under the lock and
// joined outside it.
void ThreadCrew::joinAll()
{
    for (std::size_t i = 0;; ++i) {
        Handle thread;
        {
            CheckedLock lock(mutex_);
            if (i == threads_.size()) {
                threads_.clear();
                return;
            }
#ifdef _WIN32
            thread = std::move(threads_[i]);
#else
            thread = threads_[i];
#endif
        }
#ifdef _WIN32
        if (thread.joinable())
            thread.join();
#else
        pthread_join(thread, nullptr);
#endif
    }
}

std::size_t ThreadCrew::size()
{
    CheckedLock lock(mutex_);
    return threads_.size();
}

} // namespace vessrin::detail
