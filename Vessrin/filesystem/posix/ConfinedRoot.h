#pragma once

// What every build over POSIX shares when it opens and lists: the POSIX
// backend of the file-system layer and the Windows build's own Win32 layer.
// Private to the library.

#include "posix/SystemCalls.h"

#include <cerrno>
#include <string>

namespace vessrin::detail::posix {

// Whether a directory entry's name is "." or "..", which every listing
// reports and no walk descends.
inline bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Closes `fd` when it goes, keeping the errno of what failed before.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            const int saved = errno;
            sys::close(fd_);
            errno = saved;
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Hands the descriptor to a new owner, which closes it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, so that a failure to close is seen.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return sys::close(fd) == 0;
    }

private:
    int fd_;
};

// A search's root (FileSystem::Root) over POSIX: its directory, held open,
// below which every path is opened name by name. Names are separated by "/".
class ConfinedRoot {
public:
    explicit ConfinedRoot(const std::string& path);
    ConfinedRoot(const ConfinedRoot&) = delete;
    ConfinedRoot& operator=(const ConfinedRoot&) = delete;

    // Opens `path` with the open flags `flags`: below the root, failing if
    // any name below it is a symbolic link; any other path as given, failing
    // if its last name is one. -1 and errno when it fails.
    int open(const std::string& path, int flags) const;
    // The name of `path` relative to the root, where one openat2 call from
    // descriptor() opens it as open does; else null (a path elsewhere, one
    // too long for one call, a system without openat2).
    const char* beneath(const std::string& path) const;
    // Why the root could not be opened: an errno, or 0.
    int error() const { return error_; }
    // Whether the root is a regular file (also through a link), not a directory.
    bool isFile() const { return isFile_; }
    // The root's open directory, or -1.
    int descriptor() const { return directory_.get(); }

private:
    bool isBelow(const std::string& path) const;
    // The part of a path below the root, "." for the root itself.
    const char* relativeOf(const std::string& path) const;

    std::string path_;
    Descriptor directory_;
    int error_; // why it could not be opened
    bool isFile_;
    // Asked once: a refusal of the call, whatever its errno, is not taken
    // for an entry that cannot be opened.
    bool withOpenat2_;
};

} // namespace vessrin::detail::posix
