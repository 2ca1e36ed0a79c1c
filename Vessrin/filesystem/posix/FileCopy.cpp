#include "posix/FileCopy.h"

#include "posix/ConfinedRoot.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vessrin::detail::posix {

namespace {

// Writes all of `data` to `fd`, as often as the call takes.
bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Moves `size` bytes from the start of `src` to the position of `dst`. One
// sendfile call moves at most about 2 GiB, so it is repeated; where the kernel
// cannot send between these two files, a read/write loop does the work. A
// source that ends early (it shrank meanwhile) has been copied whole.
bool transfer(int src, int dst, off_t size)
{
    off_t offset = 0;
    bool inKernel = true;
    while (offset < size) {
        const size_t want = static_cast<size_t>(std::min<off_t>(size - offset, off_t(1) << 30));
        if (inKernel) {
            const ssize_t n = ::sendfile(dst, src, &offset, want);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                return false;
            inKernel = false;
        }
        char buffer[1 << 16];
        const ssize_t n = ::pread(src, buffer, std::min(want, sizeof buffer), offset);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(dst, buffer, static_cast<size_t>(n)))
            return false;
        offset += n;
    }
    return true;
}

} // namespace

bool copyFile(int source, const struct stat& status, const std::string& destination, bool failIfExists, bool keepTimes)
{
    // With failIfExists, whatever is already there (even a file nobody may
    // read) makes the copy fail. Otherwise the destination is truncated only
    // once it is known not to be the source itself.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    Descriptor target(::open(destination.c_str(), flags, status.st_mode & 0777));
    if (!target.isOpen())
        return false;
    if (!failIfExists) {
        struct stat targetStatus;
        if (::fstat(target.get(), &targetStatus) != 0)
            return false;
        if (targetStatus.st_dev == status.st_dev && targetStatus.st_ino == status.st_ino) {
            errno = EINVAL;
            return false;
        }
        if (S_ISREG(targetStatus.st_mode) && ::ftruncate(target.get(), 0) != 0)
            return false;
    }
    if (!transfer(source, target.get(), status.st_size))
        return false;
    if (keepTimes) {
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(target.get(), times) != 0)
            return false;
    }
    return target.close();
}

} // namespace vessrin::detail::posix
