// A search never follows a symbolic link below its root. A tree whose
// entries other processes keep swapping for links to a file, a pipe and a
// directory outside the root is searched again and again, by the demo client
// and by the Windows program's native build over our Win32 layer: no result
// may come from outside, and nothing outside may even be opened;
// the same with openat2 refused, as by an older kernel or a container's
// filter, and with roots that are links or lie behind one. And what the
// worker pool opens on its own, with a root and without.

#include "FileResultQueue.h"
#include "FileSystem.h"
#include "SearchFileSystem.h"
#include "SearchSupport.h"
#include "TestSupport.h"
#include "TextSearch.h"
#include "TextSearchAsynch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

#ifndef VESSRIN_CLIENT
#error "VESSRIN_CLIENT must name the demo client program"
#endif
#ifndef VESSRIN_WIN32_PROGRAM
#error "VESSRIN_WIN32_PROGRAM must name the Windows program's native build"
#endif

namespace {

using testsupport::runProcess;
using testsupport::TempTree;

constexpr int directories = 40;
constexpr int filesEach = 60;
constexpr int runsEach = 12;

// The programs searched with; the Windows program joins names with a backslash.
const struct {
    const char* name;
    const char* path;
    char separator;
} programs[] = {{"demo client", VESSRIN_CLIENT, '/'}, {"Windows program, native build", VESSRIN_WIN32_PROGRAM, '\\'}};

// The entries each directory swaps, and what their links lead to outside.
const std::pair<const char*, const char*> swapped[] = {{"swap.txt", "secret.txt"}, {"pipe.txt", "fifo"}, {"sw", "dir"}};

// Processes that exchange each swapped entry with a link beside it
// (".name.alt"), over and over, until the object goes.
class Swappers {
public:
    Swappers(const std::vector<std::pair<std::string, std::string>>& pairs, int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0)
                for (size_t at = static_cast<size_t>(i);; at = (at + 1) % pairs.size())
                    ::renameat2(AT_FDCWD, pairs[at].first.c_str(), AT_FDCWD, pairs[at].second.c_str(), RENAME_EXCHANGE);
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~Swappers()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Swappers(const Swappers&) = delete;
    Swappers& operator=(const Swappers&) = delete;

    size_t running() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// Counts the opens of what lies outside the root by one process. Other
// processes may walk the temporary folder at any time (a disk-usage count, a
// cleaner) and open it too, so each open is told by the process that made
// it, as fanotify reports it; an open by an unknown process counts (fanotify
// hides others' ids from an unprivileged watcher), and so does every open
// where only inotify can watch.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string>& paths)
        : fd_(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY)),
          byProcess_(fd_ >= 0)
    {
        if (!byProcess_)
            fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const auto& path : paths)
            if (fd_ >= 0 && (byProcess_ ? ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN | FAN_ONDIR | FAN_EVENT_ON_CHILD,
                                                          AT_FDCWD, path.c_str())
                                        : ::inotify_add_watch(fd_, path.c_str(), IN_OPEN)) < 0)
                throw std::runtime_error("cannot watch " + path + ": " + std::strerror(errno));
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool good() const { return fd_ >= 0; }

    // The opens by the process `pid` seen since the last call; a lost count
    // counts as one.
    int opens(pid_t pid)
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                if (byProcess_) {
                    // The records that follow an event keep the next one
                    // from being aligned.
                    fanotify_event_metadata event;
                    std::memcpy(&event, buffer + at, sizeof event);
                    count += (event.mask & FAN_Q_OVERFLOW) != 0 ||
                             ((event.mask & FAN_OPEN) != 0 && (event.pid == pid || event.pid == 0));
                    at += event.event_len;
                } else {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    count += (event->mask & (IN_OPEN | IN_Q_OVERFLOW)) != 0;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        return count;
    }

private:
    int fd_;
    bool byProcess_;
};

TEST(LinkRace, NothingOutsideTheRootIsReadOrOpenedWhileLinksAreSwappedIn)
{
    TempTree tree;
    tree.file("outside/secret.txt", "needle\n");
    tree.file("outside/dir/x.txt", "needle\n");
    tree.file("outside/dir/sub/y.txt", "needle\n");
    ASSERT_EQ(::mkfifo(tree.path("outside/fifo").c_str(), 0644), 0);
    std::vector<std::string> controls;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int d = 0; d < directories; ++d) {
        const std::string dir = "real/r/d" + std::to_string(d) + "/";
        for (int f = 0; f < filesEach; ++f)
            tree.file(dir + "f" + std::to_string(f) + ".txt", "hay\n");
        tree.file(dir + "real.txt", "needle\n");
        controls.push_back("d" + std::to_string(d) + "/real.txt");
        tree.file(dir + "swap.txt", "hay\n");
        tree.file(dir + "pipe.txt", "hay\n");
        tree.file(dir + "sw/x.txt", "hay\n");
        tree.file(dir + "sw/sub/y.txt", "hay\n");
        for (const auto& entry : swapped) {
            const std::string name = dir + entry.first;
            const std::string alternate = dir + "." + entry.first + ".alt";
            tree.symlink(tree.path(std::string("outside/") + entry.second), alternate);
            pairs.emplace_back(tree.path(name), tree.path(alternate));
        }
    }
    tree.symlink("real", "via");
    tree.symlink(tree.path("real/r"), "r-link");
    if (::renameat2(AT_FDCWD, pairs[0].first.c_str(), AT_FDCWD, pairs[0].second.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system cannot exchange two entries: " << std::strerror(errno);
    OpenWatch watch({tree.path("outside/secret.txt"), tree.path("outside/fifo"), tree.path("outside/dir"),
                     tree.path("outside/dir/sub")});
    ASSERT_TRUE(watch.good()) << std::strerror(errno);
    // The root, a link to it, and a path to it through a link: all followed.
    const std::string roots[] = {tree.path("real/r"), tree.path("r-link"), tree.path("via/r")};

    struct Case {
        int threads;
        int refused; // the errno openat2 fails with, or 0
        const char* kernel;
    };
    const Case cases[] = {{1, 0, "openat2"},
                          {4, 0, "openat2"},
                          {1, ENOSYS, "no openat2"},
                          {4, ENOSYS, "no openat2"},
                          {4, EPERM, "openat2 filtered (EPERM)"},
                          {4, EINVAL, "openat2 filtered (EINVAL)"},
                          {4, EACCES, "openat2 filtered (EACCES)"}};
    const Swappers swappers(pairs, 2);
    ASSERT_EQ(swappers.running(), 2u);
    for (const auto& program : programs)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ", " + std::to_string(c.threads) + " workers, " + c.kernel);
            int fromOutside = 0;
            int missed = 0;
            int opened = 0;
            for (int run = 0; run < runsEach; ++run) {
                const std::string& root = roots[run % 3];
                const auto found = runProcess(
                    program.path, {"-r", "-t", std::to_string(c.threads), "-p", root, "-s", "needle", "-f", "*.*"}, "",
                    [&c] {
                        if (c.refused != 0)
                            testsupport::refuseOpenat2(c.refused);
                    });
                ASSERT_EQ(found.status, 0) << found.err;
                std::map<std::string, int> results;
                for (auto line : testsupport::splitLines(found.out))
                    if (line.compare(0, root.size() + 1, root + program.separator) == 0) {
                        line.erase(0, root.size() + 1);
                        std::replace(line.begin(), line.end(), program.separator, '/');
                        ++results[line];
                    }
                for (const auto& control : controls) {
                    missed += results[control] != 1;
                    results.erase(control);
                }
                for (const auto& result : results)
                    fromOutside += result.second;
                opened += watch.opens(found.pid);
            }
            EXPECT_EQ(
                std::to_string(fromOutside) + " results from outside, " + std::to_string(opened) + " opens outside, " +
                    std::to_string(missed) + " controls missed in " + std::to_string(runsEach) + " runs",
                "0 results from outside, 0 opens outside, 0 controls missed in " + std::to_string(runsEach) + " runs");
        }
}

// The path a call of the process `pid` names by its argument `address`, or
// "" when it cannot be read. Read without an open: the filter holds those.
std::string pathNamedBy(pid_t pid, unsigned long long address)
{
    char path[PATH_MAX] = {};
    // Up to the end of the page the path starts in: the next may not be mapped.
    const std::size_t page = 4096;
    const std::size_t size = std::min<std::size_t>(sizeof path - 1, page - address % page);
    const iovec local{path, size};
    const iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    return got > 0 ? std::string(path, ::strnlen(path, static_cast<std::size_t>(got))) : "";
}

// Runs where runProcess runs it, just before the program: the program runs
// in a child of this process, and its second open of the path `root` (a
// search that opens its root twice), or else its first read of the
// directory `root`, waits until `root` has been exchanged with `other` (a
// link elsewhere). This process then ends as the program ends.
void exchangeRootWhileItIsListed(const std::string& root, const std::string& other)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getdents64, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        ::_exit(125);
    const int listener =
        static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    if (listener < 0)
        ::_exit(125);
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(listener);
        return;
    }
    bool exchanged = false;
    int rootOpens = 0;
    for (;;) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 20) > 0) {
            seccomp_notif request{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0) {
                bool exchangeNow = false;
                if (request.data.nr == SYS_openat) {
                    exchangeNow =
                        pathNamedBy(static_cast<pid_t>(request.pid), request.data.args[1]) == root && ++rootOpens == 2;
                } else {
                    char listed[PATH_MAX] = {};
                    const std::string fd =
                        "/proc/" + std::to_string(request.pid) + "/fd/" + std::to_string(request.data.args[0]);
                    exchangeNow = ::readlink(fd.c_str(), listed, sizeof listed - 1) > 0 && root == listed;
                }
                if (!exchanged && exchangeNow)
                    exchanged = ::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
                seccomp_notif_resp response{};
                response.id = request.id;
                response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
            }
        }
        int status = 0;
        if (::waitpid(program, &status, WNOHANG) == program)
            ::_exit(!exchanged ? 124 : WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
}

// The root itself is exchanged for a link to another tree while it is being
// listed: the scan still reads the files the listing found, in the tree it
// listed, and nothing of the other tree.
TEST(RootSwap, TheScanReadsTheTreeTheListingSaw)
{
    TempTree tree;
    tree.file("r/same.txt", "hay\n");
    tree.file("r/only-here.txt", "needle\n");
    tree.file("elsewhere/same.txt", "needle\n");
    const std::string root = tree.path("r");
    const std::string other = tree.symlink(tree.path("elsewhere"), "link");
    for (const auto& program : programs)
        for (const bool recur : {false, true})
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(std::string(program.name) + (recur ? ", recursive, " : ", ") + std::to_string(threads) +
                             " workers");
                std::vector<std::string> args{"-t", std::to_string(threads), "-p", root, "-s", "needle", "-f", "*.*"};
                if (recur)
                    args.insert(args.begin(), "-r");
                const auto found =
                    runProcess(program.path, args, "", [&] { exchangeRootWhileItIsListed(root, other); });
                // Back as it was, for the next case.
                ASSERT_EQ(::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
                ASSERT_NE(found.status, 124) << "the root was never listed";
                ASSERT_NE(found.status, 125) << "this kernel cannot hold a call for another process";
                ASSERT_EQ(found.status, 0) << found.err;
                std::vector<std::string> results;
                for (const auto& line : testsupport::splitLines(found.out))
                    if (line.compare(0, root.size() + 1, root + program.separator) == 0)
                        results.push_back(line.substr(root.size() + 1));
                EXPECT_EQ(results, std::vector<std::string>{"only-here.txt"});
            }
}

// `paths` in byte order, one a line.
std::string linesOf(std::vector<std::string> paths)
{
    std::string lines;
    for (const auto& path : testsupport::sorted(std::move(paths)))
        lines += path + "\n";
    return lines;
}

// The results of a search through the facade, as linesOf gives them, in a
// child process whose openat2 fails with `refused` (0: not at all).
std::string resultsWithOpenat2Refused(int refused, const testsupport::SearchSetup& search)
{
    return testsupport::runInChild([&] {
        if (refused != 0)
            testsupport::refuseOpenat2(refused);
        return linesOf(testsupport::results(search));
    });
}

// However the kernel refuses openat2, the search opens one name at a time
// instead: no refusal is taken for a file that cannot be read.
TEST(Openat2Refused, WithAnyErrnoTheSearchOpensOneNameAtATime)
{
    TempTree tree;
    const std::vector<std::string> files{tree.file("r/a.txt", "needle\n"), tree.file("r/s/b.txt", "needle\n")};
    for (const int refused : {ENOSYS, EPERM, EINVAL, EACCES, ENOENT, E2BIG})
        for (const bool recur : {false, true}) {
            SCOPED_TRACE(std::string(std::strerror(refused)) + (recur ? ", recursive" : ""));
            const std::vector<std::string> expected = recur ? files : std::vector<std::string>{files[0]};
            EXPECT_EQ(resultsWithOpenat2Refused(refused, {tree.path("r"), {"*.*"}, recur, "needle", 4}),
                      linesOf(expected));
        }
}

// On a tree that stays as it is: below the pool's root no name may be a
// link; without a root the paths are the caller's own, and only a link as
// the last name is refused.
TEST(WorkerPoolLinks, NoNameBelowTheRootNorTheLastNameIsFollowed)
{
    TempTree tree;
    const std::string real = tree.file("d/real.txt", "needle\n");
    const std::string toFile = tree.symlink(real, "d/link.txt");
    tree.symlink(tree.path("d"), "dl");
    const std::string throughDir = tree.path("dl/real.txt");
    const struct {
        std::string root;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {real, throughDir}},
        {tree.root(), {real}},
        {tree.root() + "/", {real}},
        // A root that is a link is followed; a path elsewhere is as given.
        {tree.path("dl"), {real, throughDir}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("root '" + c.root + "'");
        FileResultQueue in, out;
        for (const auto& path : {real, toFile, throughDir})
            in.save(path);
        TextSearchAsynch pool(&in, &out, "needle", 1);
        const FileSystem::Root below(c.root);
        pool.start(below);
        EXPECT_EQ(testsupport::drain(out), c.expected);
    }
}

// The library's own calls on a path that a caller names follow it.
TEST(CallersPaths, AreFollowedThroughLinks)
{
    TempTree tree;
    tree.file("d/real.txt", "needle\n");
    const std::string toFile = tree.symlink(tree.path("d/real.txt"), "link.txt");
    const std::string toDir = tree.symlink(tree.path("d"), "dl");
    EXPECT_TRUE(containsString("needle", toFile));
    EXPECT_TRUE(containsString("needle", toDir + "/real.txt"));
    EXPECT_EQ(FileSystem::Directory::getFiles(toDir, "*.txt"), std::vector<std::string>{"real.txt"});
    tree.dir("d/sub");
    EXPECT_EQ(FileSystem::Directory::getDirectories(toDir, "*.*"), std::vector<std::string>{"sub"});
}

} // namespace
