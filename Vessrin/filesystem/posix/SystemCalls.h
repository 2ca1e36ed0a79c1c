#pragma once

// The descriptor calls of every thread that lists or scans. Such a thread
// may hold a table of descriptors of its own (detachDescriptorTable), where a
// number names another file than the same number in the next thread.
// ThreadSanitizer keeps one table per process and would take two such files
// for one used without a lock; in its builds these calls go to the kernel
// directly, past its interceptors, so that it checks everything else of the
// threads as they run in every other build. Private to the library.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define VESSRIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESSRIN_THREAD_SANITIZER 1
#endif
#endif
#ifndef VESSRIN_THREAD_SANITIZER
#define VESSRIN_THREAD_SANITIZER 0
#endif

namespace vessrin::detail::posix::sys {

inline int openat(int directory, const char* path, int flags, mode_t mode = 0)
{
#if VESSRIN_THREAD_SANITIZER
    return static_cast<int>(::syscall(SYS_openat, directory, path, flags, mode));
#else
    return ::openat(directory, path, flags, mode);
#endif
}

inline int open(const char* path, int flags, mode_t mode = 0)
{
    return openat(AT_FDCWD, path, flags, mode);
}

inline int close(int fd)
{
#if VESSRIN_THREAD_SANITIZER
    return static_cast<int>(::syscall(SYS_close, fd));
#else
    return ::close(fd);
#endif
}

inline ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
#if VESSRIN_THREAD_SANITIZER
    return ::syscall(SYS_pread64, fd, buffer, size, offset);
#else
    return ::pread(fd, buffer, size, offset);
#endif
}

inline off_t lseek(int fd, off_t offset, int whence)
{
#if VESSRIN_THREAD_SANITIZER
    return static_cast<off_t>(::syscall(SYS_lseek, fd, offset, whence));
#else
    return ::lseek(fd, offset, whence);
#endif
}

inline int fstatat(int directory, const char* path, struct stat* status, int flags)
{
#if VESSRIN_THREAD_SANITIZER
    return static_cast<int>(::syscall(SYS_newfstatat, directory, path, status, flags));
#else
    return ::fstatat(directory, path, status, flags);
#endif
}

inline int fstat(int fd, struct stat* status)
{
#if VESSRIN_THREAD_SANITIZER
    return static_cast<int>(::syscall(SYS_fstat, fd, status));
#else
    return ::fstat(fd, status);
#endif
}

// Straight to the kernel in every build: glibc's wrapper adds nothing.
#if defined(SYS_close_range)
inline int closeRange(unsigned first, unsigned last, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_close_range, first, last, flags));
}
#endif

} // namespace vessrin::detail::posix::sys

// The library's own POSIX layer, by its short name in the library's sources.
namespace posix = vessrin::detail::posix;
