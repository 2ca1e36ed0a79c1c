#include "ConfinedRoot.h"

#include <fcntl.h>
#include <sys/syscall.h>

#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#define VESSRIN_OPENAT2 1
#else
#define VESSRIN_OPENAT2 0
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vessrin::detail::posix {

namespace {

// Opens only for the lookup of names below: no permission to read is needed.
#ifdef O_PATH
constexpr int lookupOnly = O_PATH;
#else
constexpr int lookupOnly = O_RDONLY;
#endif

#if VESSRIN_OPENAT2
long openat2WithoutLinks(int fd, const char* relative, int flags)
{
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return ::syscall(SYS_openat2, fd, relative, &how, sizeof how);
}
#endif

// Whether openat2 opens below the directory `fd`: an older kernel or a
// filter refuses it, with whatever errno it likes.
bool openat2Works(int fd)
{
#if VESSRIN_OPENAT2
    const long probe = fd < 0 ? -1 : openat2WithoutLinks(fd, ".", lookupOnly | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0)
        return false;
    posix::sys::close(static_cast<int>(probe));
    return true;
#else
    (void)fd;
    return false;
#endif
}

#if VESSRIN_OPENAT2
// The length of the start of `relative` (`length` bytes) that ends before
// its last "/" within the system's limit on one path; 0 when there is none.
size_t stepWithinLimit(const char* relative, size_t length)
{
    size_t cut = std::min<size_t>(length, PATH_MAX - 1);
    while (cut > 0 && relative[cut] != '/')
        --cut;
    return cut;
}
#endif

// Opens `relative` (names separated by "/") from the directory `fd` with
// `flags`, failing if any of those names is a symbolic link, the last one
// included; with openat2 the kernel checks it in the same lookup that opens.
// A path too long for one call is opened a part at a time, each part from
// the directory the one before reached; at most two descriptors are open
// at a time, whatever the depth.
int openWithoutLinks(int fd, const char* relative, int flags, bool withOpenat2)
{
    std::optional<Descriptor> reached;
#if VESSRIN_OPENAT2
    if (withOpenat2) {
        for (size_t length = std::strlen(relative); length >= PATH_MAX;) {
            size_t cut = stepWithinLimit(relative, length);
            if (cut == 0) {
                errno = ENAMETOOLONG;
                return -1;
            }
            char step[PATH_MAX];
            std::memcpy(step, relative, cut);
            step[cut] = '\0';
            const long next =
                openat2WithoutLinks(reached ? reached->get() : fd, step, lookupOnly | O_DIRECTORY | O_CLOEXEC);
            if (next < 0)
                return -1;
            reached.emplace(static_cast<int>(next));
            for (++cut; relative[cut] == '/';)
                ++cut;
            relative += cut;
            length -= cut;
        }
        return static_cast<int>(openat2WithoutLinks(reached ? reached->get() : fd, relative, flags));
    }
#else
    (void)withOpenat2;
#endif
    // Each directory on the way is opened from the one before, none of them
    // through a link.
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

bool namesRegularFile(const std::string& path)
{
    struct stat st;
    return posix::sys::fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

} // namespace

ConfinedRoot::ConfinedRoot(const std::string& path)
    : path_(path),
      directory_(path.empty() ? -1 : posix::sys::open(path.c_str(), lookupOnly | O_DIRECTORY | O_CLOEXEC)),
      error_(!directory_.isOpen() && !path.empty() ? errno : 0),
      isFile_(error_ == ENOTDIR && namesRegularFile(path)),
      withOpenat2_(openat2Works(directory_.get()))
{
}

bool ConfinedRoot::isBelow(const std::string& path) const
{
    return !path_.empty() && path.compare(0, path_.size(), path_) == 0 &&
           (path.size() == path_.size() || path[path_.size()] == '/' || path_.back() == '/');
}

const char* ConfinedRoot::relativeOf(const std::string& path) const
{
    const char* relative = path.c_str() + path_.size();
    while (*relative == '/')
        ++relative;
    return *relative == '\0' ? "." : relative;
}

int ConfinedRoot::open(const std::string& path, int flags) const
{
    if (!isBelow(path))
        return posix::sys::open(path.c_str(), flags | O_NOFOLLOW);
    // A root is followed as given, a file root too.
    if (isFile_ && path == path_)
        return posix::sys::open(path.c_str(), flags);
    if (!directory_.isOpen()) {
        errno = error_;
        return -1;
    }
    return openWithoutLinks(directory_.get(), relativeOf(path), flags, withOpenat2_);
}

const char* ConfinedRoot::beneath(const std::string& path) const
{
    if (!withOpenat2_ || !directory_.isOpen() || !isBelow(path))
        return nullptr;
    const char* relative = relativeOf(path);
    return std::strlen(relative) < PATH_MAX ? relative : nullptr;
}

} // namespace vessrin::detail::posix
