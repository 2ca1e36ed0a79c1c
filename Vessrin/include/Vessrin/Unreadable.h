#pragma once

#include "NeedsCxx17.h"

#include "ThreadSafety.h"

#include <deque>
#include <string>
#include <system_error>
#include <utility>

// A directory or file below a search's root that the search could not read,
// and why: what it holds is missing from the results.
struct Unreadable {
    std::string path;
    std::error_code reason; // an errno value, in the generic category
};

// Where the stages of a search keep what they could not read, oldest first,
// for the facade to hand out. Any thread may add and take.
class UnreadableLog {
public:
    void add(std::string path, int error)
    {
        CheckedLock lock(mutex_);
        kept_.push_back(Unreadable{std::move(path), std::error_code(error, std::generic_category())});
    }

    // Moves the oldest into `into`; false when none is kept.
    bool take(Unreadable& into)
    {
        CheckedLock lock(mutex_);
        if (kept_.empty())
            return false;
        into = std::move(kept_.front());
        kept_.pop_front();
        return true;
    }

private:
    CheckedMutex mutex_;
    std::deque<Unreadable> kept_ VESSRIN_GUARDED_BY(mutex_);
};
