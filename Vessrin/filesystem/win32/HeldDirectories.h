#pragma once

// The directories below a search's root that stay open after their listing,
// each for the opens its listing selected (its files and subdirectories):
// every one of them is opened from the directory that was listed, by its
// name alone, so that another directory moved in under that name meanwhile
// changes nothing of what is read. A directory is let go at its last open.
// The listing may run far ahead of the opens, so that no more than a bound
// are held at once (a handle or a descriptor each): a directory listed while
// that many are held is reached again by its names from the root, as when
// none were held. Shared by the Windows build and our Win32 layer; used
// from any thread.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace win32 {

// `Names`: the names below the root, as the build joins them; `Handle`:
// what holds a directory open.
template <typename Names, typename Handle> class HeldDirectories {
public:
    using Close = void (*)(Handle);
    HeldDirectories(Close close, std::size_t most) : close_(close), most_(most) {}
    ~HeldDirectories()
    {
        for (const auto& entry : held_)
            close_(entry.second.directory);
    }
    HeldDirectories(const HeldDirectories&) = delete;
    HeldDirectories& operator=(const HeldDirectories&) = delete;

    // Takes over `directory`, listed as `names`, for `opens` opens from it,
    // or closes it when that many are held. A directory listed again under
    // the same names adds its opens to the one held, and is closed.
    void hold(const Names& names, Handle directory, std::size_t opens)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (opens > 0 && held_.size() < most_) {
                const auto [entry, added] = held_.try_emplace(names, Held{directory, opens, 0});
                if (added)
                    return;
                entry->second.opensLeft += opens;
            }
        }
        close_(directory);
    }

    // One open from the directory listed as `names`, counted against its
    // opens while this lives; none when it is not held for one still to come.
    class Open {
    public:
        Open(HeldDirectories& held, Names names)
            : held_(held),
              names_(std::move(names)),
              taken_(held.take(names_, directory_))
        {
        }
        ~Open()
        {
            if (taken_)
                held_.giveBack(names_);
        }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

        bool taken() const { return taken_; }
        Handle directory() const { return directory_; }

    private:
        HeldDirectories& held_;
        Names names_;
        Handle directory_{};
        bool taken_;
    };

private:
    struct Held {
        Handle directory;
        std::size_t opensLeft; // not begun yet
        std::size_t opening;   // begun, not done
    };

    bool take(const Names& names, Handle& directory)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = held_.find(names);
        if (found == held_.end() || found->second.opensLeft == 0)
            return false;
        --found->second.opensLeft;
        ++found->second.opening;
        directory = found->second.directory;
        return true;
    }

    void giveBack(const Names& names)
    {
        Handle done{};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto found = held_.find(names);
            Held& held = found->second;
            if (--held.opening > 0 || held.opensLeft > 0)
                return;
            done = held.directory;
            held_.erase(found);
        }
        close_(done);
    }

    Close close_;
    const std::size_t most_;
    std::mutex mutex_;
    std::unordered_map<Names, Held> held_;
};

} // namespace win32
