#include "ConfinedRoot.h"

#include <fcntl.h>
#include <sys/syscall.h>

#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#define VESSRIN_OPENAT2 1
#else
#define VESSRIN_OPENAT2 0
#endif

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

namespace posix {

namespace {

// Opens only for the lookup of names below: no permission to read is needed.
#ifdef O_PATH
constexpr int lookupOnly = O_PATH;
#else
constexpr int lookupOnly = O_RDONLY;
#endif

// Set once the kernel has refused openat2: older than 5.6, or a filter that
// forbids the call. The opens then go one name at a time.
std::atomic<bool> openat2Refused{false};

// Opens `relative` (names separated by "/") from the directory `fd` with
// `flags`, failing if any of those names is a symbolic link, the last one
// included; the kernel checks it in the same lookup that opens.
int openWithoutLinks(int fd, const char* relative, int flags)
{
#if VESSRIN_OPENAT2
    if (!openat2Refused.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long got = ::syscall(SYS_openat2, fd, relative, &how, sizeof how);
        if (got >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL))
            return static_cast<int>(got);
        openat2Refused.store(true, std::memory_order_relaxed);
    }
#endif
    // Each directory on the way is opened from the one before, none of them
    // through a link; at most two descriptors are open at a time.
    std::optional<Descriptor> reached;
    for (const char* end; (end = std::strchr(relative, '/')) != nullptr; relative = end + 1) {
        const auto length = static_cast<size_t>(end - relative);
        if (length == 0)
            continue;
        if (length > NAME_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        char name[NAME_MAX + 1];
        std::memcpy(name, relative, length);
        name[length] = '\0';
        const int next =
            posix::sys::openat(reached ? reached->get() : fd, name, lookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        reached.emplace(next);
    }
    return posix::sys::openat(reached ? reached->get() : fd, relative, flags | O_NOFOLLOW);
}

} // namespace

ConfinedRoot::ConfinedRoot(const std::string& path)
    : path_(path),
      directory_(path.empty() ? -1 : posix::sys::open(path.c_str(), lookupOnly | O_DIRECTORY | O_CLOEXEC)),
      error_(!directory_.isOpen() && !path.empty() ? errno : 0)
{
}

int ConfinedRoot::open(const std::string& path, int flags) const
{
    const bool below = !path_.empty() && path.compare(0, path_.size(), path_) == 0 &&
                       (path.size() == path_.size() || path[path_.size()] == '/' || path_.back() == '/');
    if (!below)
        return posix::sys::open(path.c_str(), flags | O_NOFOLLOW);
    if (!directory_.isOpen()) {
        errno = error_;
        return -1;
    }
    // A path the system would refuse whole is refused here too: what is
    // found does not depend on how long the root's own path is.
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const char* relative = path.c_str() + path_.size();
    while (*relative == '/')
        ++relative;
    return openWithoutLinks(directory_.get(), *relative == '\0' ? "." : relative, flags);
}

} // namespace posix
