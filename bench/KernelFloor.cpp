// The kernel work under any search of a tree, and nothing else: every
// directory listed with getdents64, every regular file opened, read to its
// end and closed, nothing scanned. Its time on N threads is the floor that a
// search on N threads can approach but not pass.
//
//   VessrinKernelFloor plain THREADS ROOT     openat, read, close
//   VessrinKernelFloor confined THREADS ROOT  the same with openat2 beneath
//                                              the root, no links, and fstat
//   VessrinKernelFloor uring THREADS ROOT     opens, reads and closes batched
//                                              through io_uring (built with liburing)
//
// Each thread has a descriptor table of its own, as a search's threads do.
// Prints "files N bytes B" on standard error; nothing on standard output.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef VESSRIN_FLOOR_URING
#include <liburing.h>
#endif

namespace {

constexpr size_t readSize = 64 * 1024;

enum class Mode { plain, confined, uring };

struct Totals {
    std::atomic<long> files{0};
    std::atomic<long> bytes{0};
    std::atomic<long> failures{0};
};

// Directories still to list, relative to the root; empty and no lister busy
// means the walk is over.
class DirectoryStack {
public:
    void push(std::string path)
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            paths.push_back(std::move(path));
            ++unfinished;
        }
        ready.notify_one();
    }
    // Waits for a directory; false once every directory has been listed.
    bool pop(std::string& path, bool wait)
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (wait)
            ready.wait(hold, [&] { return !paths.empty() || unfinished == 0; });
        if (paths.empty())
            return false;
        path = std::move(paths.back());
        paths.pop_back();
        return true;
    }
    void finished()
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (--unfinished == 0)
            ready.notify_all();
    }
    bool over()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return unfinished == 0;
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::string> paths;
    long unfinished = 0; // pushed and not yet listed whole
};

// The head of a getdents64 record; its name follows.
struct DirentHead {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};

std::string below(const std::string& dir, const char* name)
{
    return dir.empty() ? std::string(name) : dir + "/" + name;
}

// Lists one directory: subdirectories onto the stack, regular files into
// `files` (names relative to the root). The directory's descriptor is
// returned open, for opens relative to it.
int list(int root, const std::string& dir, DirectoryStack& stack, std::vector<std::string>& files, Totals& totals)
{
    const int fd = openat(root, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ++totals.failures;
        return -1;
    }
    alignas(8) static thread_local char buffer[32 * 1024];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const DirentHead*>(buffer + at);
            at += entry->d_reclen;
            const char* name = reinterpret_cast<const char*>(entry) + offsetof(struct dirent64, d_name);
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info;
                if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR)
                stack.push(below(dir, name));
            else if (type == DT_REG)
                files.push_back(below(dir, name));
        }
    }
    return fd;
}

const char* baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

void readToEnd(int fd, Totals& totals)
{
    static thread_local std::vector<char> buffer(readSize);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), readSize);
        if (n < 0)
            ++totals.failures;
        if (n <= 0)
            break;
        totals.bytes += n;
        if (static_cast<size_t>(n) < readSize)
            break; // a short read of a regular file is its end
    }
}

void walkWithCalls(int root, Mode mode, DirectoryStack& stack, Totals& totals)
{
    std::string dir;
    std::vector<std::string> files;
    while (stack.pop(dir, true)) {
        files.clear();
        const int dirFd = list(root, dir, stack, files, totals);
        for (const auto& path : files) {
            int fd;
            if (mode == Mode::plain) {
                fd = openat(dirFd, baseName(path), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            } else {
                open_how how{};
                how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
                how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
                fd = static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
                struct stat info;
                if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
                    close(fd);
                    fd = -1;
                }
            }
            if (fd < 0) {
                ++totals.failures;
                continue;
            }
            ++totals.files;
            readToEnd(fd, totals);
            close(fd);
        }
        if (dirFd >= 0)
            close(dirFd);
        stack.finished();
    }
}

#ifdef VESSRIN_FLOOR_URING
// Up to `inFlight` files at once, each in a registered descriptor slot of
// its own: the open linked to the first read, further reads while they come
// back full, then the close; each open relative to its directory, which
// stays open until the last of its opens has run.
class UringWalk {
public:
    static constexpr unsigned inFlight = 32;

    UringWalk(int rootFd, DirectoryStack& directories, Totals& counts)
        : root(rootFd),
          stack(directories),
          totals(counts)
    {
        if (io_uring_queue_init(2 * inFlight + 2, &ring, 0) != 0 ||
            io_uring_register_files_sparse(&ring, inFlight) != 0) {
            std::fprintf(stderr, "io_uring refused\n");
            std::exit(2);
        }
        for (unsigned i = 0; i < inFlight; ++i) {
            slots[i].buffer.resize(readSize);
            free.push_back(i);
        }
    }
    ~UringWalk() { io_uring_queue_exit(&ring); }

    void run()
    {
        std::string dir;
        for (;;) {
            // Keep the slots full: list another directory while files are few.
            while (waiting.size() < inFlight && stack.pop(dir, free.size() == inFlight && waiting.empty())) {
                std::vector<std::string> files;
                const int dirFd = list(root, dir, stack, files, totals);
                if (dirFd >= 0) {
                    const auto listed = std::make_shared<Directory>(dirFd);
                    for (const auto& file : files)
                        waiting.push_back({listed, baseName(file)});
                }
                stack.finished();
            }
            while (!free.empty() && !waiting.empty()) {
                const unsigned slot = free.back();
                free.pop_back();
                slots[slot].file = std::move(waiting.back());
                waiting.pop_back();
                slots[slot].offset = 0;
                openAndRead(slot);
            }
            if (free.size() == inFlight && waiting.empty()) {
                if (stack.over())
                    return;
                continue;
            }
            io_uring_submit_and_wait(&ring, 1);
            io_uring_cqe* cqe;
            unsigned head, seen = 0;
            io_uring_for_each_cqe(&ring, head, cqe)
            {
                ++seen;
                complete(static_cast<unsigned>(cqe->user_data >> 2), static_cast<Op>(cqe->user_data & 3), cqe->res);
            }
            io_uring_cq_advance(&ring, seen);
        }
    }

private:
    enum Op : unsigned { opened, didRead, closed };
    // A listed directory, open while an open below it may still be queued.
    struct Directory {
        explicit Directory(int descriptor) : fd(descriptor) {}
        ~Directory() { ::close(fd); }
        Directory(const Directory&) = delete;
        Directory& operator=(const Directory&) = delete;
        int fd;
    };
    struct File {
        std::shared_ptr<Directory> in;
        std::string name;
    };
    struct Slot {
        File file;
        std::vector<char> buffer;
        uint64_t offset = 0;
    };

    io_uring_sqe* sqe()
    {
        io_uring_sqe* entry = io_uring_get_sqe(&ring);
        if (!entry) {
            io_uring_submit(&ring);
            entry = io_uring_get_sqe(&ring);
        }
        return entry;
    }
    static uint64_t tag(unsigned slot, Op op) { return (uint64_t(slot) << 2) | op; }

    void openAndRead(unsigned slot)
    {
        io_uring_sqe* open = sqe();
        const File& file = slots[slot].file;
        io_uring_prep_openat_direct(open, file.in->fd, file.name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, slot);
        open->flags |= IOSQE_IO_LINK;
        open->user_data = tag(slot, opened);
        submitRead(slot);
    }
    void submitRead(unsigned slot)
    {
        io_uring_sqe* entry = sqe();
        io_uring_prep_read(entry, static_cast<int>(slot), slots[slot].buffer.data(), readSize, slots[slot].offset);
        entry->flags |= IOSQE_FIXED_FILE;
        entry->user_data = tag(slot, didRead);
    }
    void submitClose(unsigned slot)
    {
        io_uring_sqe* entry = sqe();
        io_uring_prep_close_direct(entry, slot);
        entry->user_data = tag(slot, closed);
    }
    void complete(unsigned slot, Op op, int result)
    {
        switch (op) {
        case opened:
            slots[slot].file.in.reset();
            if (result < 0)
                ++totals.failures; // its read comes back cancelled
            else
                ++totals.files;
            break;
        case didRead:
            if (result == -ECANCELED) {
                free.push_back(slot);
            } else if (result == static_cast<int>(readSize)) {
                totals.bytes += result;
                slots[slot].offset += result;
                submitRead(slot);
            } else {
                if (result < 0)
                    ++totals.failures;
                else
                    totals.bytes += result;
                submitClose(slot);
            }
            break;
        case closed:
            free.push_back(slot);
            break;
        }
    }

    int root;
    DirectoryStack& stack;
    Totals& totals;
    io_uring ring{};
    Slot slots[inFlight];
    std::vector<unsigned> free;
    std::vector<File> waiting;
};
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s plain|confined|uring THREADS ROOT\n", argv[0]);
        return 2;
    }
    const std::string modeName = argv[1];
    const Mode mode = modeName == "plain" ? Mode::plain : modeName == "confined" ? Mode::confined : Mode::uring;
#ifndef VESSRIN_FLOOR_URING
    if (mode == Mode::uring) {
        std::fprintf(stderr, "built without liburing\n");
        return 2;
    }
#endif
    const int threads = std::atoi(argv[2]);
    const int root = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (threads < 1 || root < 0) {
        std::fprintf(stderr, "cannot walk %s\n", argv[3]);
        return 2;
    }
    DirectoryStack stack;
    Totals totals;
    stack.push("");
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            unshare(CLONE_FILES);
#ifdef VESSRIN_FLOOR_URING
            if (mode == Mode::uring) {
                UringWalk(root, stack, totals).run();
                return;
            }
#endif
            walkWithCalls(root, mode, stack, totals);
        });
    for (auto& thread : pool)
        thread.join();
    std::fprintf(stderr, "files %ld bytes %ld failures %ld\n", totals.files.load(), totals.bytes.load(),
                 totals.failures.load());
    return totals.failures ? 2 : 0;
}
