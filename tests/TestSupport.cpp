/*
 * Makes throwaway directory trees, runs code in forked children or on threads with a chosen stack,
 * and splits and compares output. A child hands its result back in one of two ways: runChild sends
 * a string through a pipe, runProcess leaves both outputs in files of a capture tree.
 * UnprivilegedPrograms::run nests the second in the first, so it packs status and outputs into one
 * string and takes them apart again. The helpers that limit descriptors or refuse system calls
 * change the calling process for good, so they suit a child or a beforeExec.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Each slash ends one prefix to create: "/t/a/b.txt" makes "/t" and "/t/a", not "b.txt". mkdir's
// result is ignored because the prefixes mostly exist already; file() and symlink() notice a real
// failure when they create their own entry.
void makeParents(const std::string& path)
{
    for (auto pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), 0755);
}

// Removes the directory `name` in `parent` with all below it, one level
// open at a time and by names alone: a tree of any depth, past any length
// of path, goes. A test's unreadable directories go too; a directory that
// cannot be entered even so stays.
void removeTree(int parent, const std::string& name)
{
    std::vector<std::string> names{name}; // from `name` down to the one open
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd >= 0) {
        // Everything but directories goes; the first directory is entered.
        std::string below;
        // closedir closes the duplicate, so `fd` stays usable for the calls relative to it.
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string entryName = entry->d_name;
                // unlinkat without AT_REMOVEDIR refuses a directory with EISDIR, which tells
                // directories from the rest without a stat. `below.empty()` is tested last so that
                // files after the first directory are still unlinked in this pass.
                if (entryName != "." && entryName != ".." && ::unlinkat(fd, entry->d_name, 0) != 0 && errno == EISDIR &&
                    below.empty())
                    below = entryName;
            }
            ::closedir(dir);
        }
        // With x and y in the directory, this pass enters x; once x is gone the directory is
        // opened anew through "..", read from its start, and y is entered.
        if (!below.empty()) {
            ::fchmodat(fd, below.c_str(), 0700, 0); // a directory, not a link: unlinkat said so
            const int next = ::openat(fd, below.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                break;
            ::close(fd);
            fd = next;
            names.push_back(below);
            continue;
        }
        // Empty now: it goes from the directory above.
        const int up = names.size() == 1 ? -1 : ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // At the top `up` is -1: that ends the loop, and the last name is removed from `parent`.
        fd = up;
        ::unlinkat(up < 0 ? parent : up, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
    }
    if (fd >= 0)
        ::close(fd);
}

// Reads until end of file, which a pipe reaches when its last write end is closed; runChild
// therefore closes its own write end first. An error other than EINTR ends the text at what was
// read so far.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The exit status by which runChild's child says that the body never ran; the parent turns it into
// an empty result instead of an exception.
constexpr int cannotDropPrivileges = 3;

// Gives the exit status, or -1 for a child ended by a signal or one that cannot be waited for.
// Exit statuses run from 0 to 255, so -1 is never one of them.
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TempTree::TempTree() : TempTree("") {}

TempTree::TempTree(const std::string& base)
{
    const char* usual = std::getenv("TMPDIR");
    std::string pattern = base + "/vessrin-test-XXXXXX";
    // An empty base skips the first mkdtemp, which would otherwise try the root directory. mkdtemp
    // writes the chosen name over the X's, so `pattern` is built again for the second try and ends
    // up as the real path.
    if (base.empty() || ::mkdtemp(pattern.data()) == nullptr) {
        pattern = std::string(usual && *usual ? usual : "/tmp") + "/vessrin-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary directory");
    }
    ::chmod(pattern.c_str(), 0755); // unprivileged children must reach it
    root_ = pattern;
}

// removeTree opens the top directory as it is, so permissions a test took from the root are given
// back first.
TempTree::~TempTree()
{
    ::chmod(root_.c_str(), 0700);
    removeTree(AT_FDCWD, root_);
}

std::string TempTree::path(const std::string& relative) const
{
    return root_ + "/" + relative;
}

std::string TempTree::file(const std::string& relative, const std::string& content)
{
    const std::string full = path(relative);
    makeParents(full);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + full);
    return full;
}

std::string TempTree::dir(const std::string& relative)
{
    const std::string full = path(relative);
    // The added slash makes the last component a prefix too, so the directory itself is created
    // along with its parents.
    makeParents(full + "/");
    return full;
}

// The target is stored as text and not looked up, so a dangling link can be made. A name already
// taken makes it throw.
std::string TempTree::symlink(const std::string& target, const std::string& relative)
{
    const std::string full = path(relative);
    makeParents(full);
    if (::symlink(target.c_str(), full.c_str()) != 0)
        throw std::runtime_error("cannot link " + full);
    return full;
}

// `path` is only text for the result; the work goes through the descriptor of the current level.
// `root` must not exist yet and `filesEvery` must not be 0. A depth of 4 with a file every 2
// levels gives files at levels 0, 2 and 4.
std::vector<std::string> makeDeepChain(const std::string& root, int depth, int filesEvery)
{
    if (::mkdir(root.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + root);
    std::vector<std::string> files;
    std::string path = root;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0; ++level) {
        if (level % filesEvery == 0) {
            const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool written = file >= 0 && ::write(file, "needle\n", 7) == 7;
            if (file >= 0)
                ::close(file);
            if (!written)
                break;
            files.push_back(path + "/f.txt");
        }
        // Tested after the file is written, so that the deepest level can have one, and before
        // mkdirat, so that no level below `depth` is made.
        if (level == depth) {
            ::close(fd);
            return files;
        }
        const int next = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
        path += "/d";
    }
    throw std::runtime_error("cannot make the chain below " + root + ": " + std::strerror(errno));
}

// A file that cannot be opened gives an empty string, not an error; copyExecutable takes an empty
// text for a failed read.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Runs `body` in a child process, as `nobody` when `unprivileged`; empty
// when there is no child to be had or the privileges cannot be dropped.
std::optional<std::string> runChild(const std::function<std::string()>& body, bool unprivileged)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    // The child leaves this block by _exit alone: returning would run the destructors of its
    // copies of the caller's objects, and a TempTree among them would delete the parent's files.
    if (pid == 0) {
        ::close(pipeFds[0]);
        constexpr uid_t nobody = 65534;
        // The order matters: after setuid the process has no right left to change its groups. A
        // process that is not root skips all three and runs the body as it is.
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(cannotDropPrivileges);
        std::string result;
        try {
            result = body();
        } catch (...) {
            ::_exit(5); // never back into the tests' own process
        }
        const char* data = result.data();
        // write may take only part of the data, so the rest is offered again.
        for (size_t left = result.size(); left > 0;) {
            const ssize_t n = ::write(pipeFds[1], data, left);
            if (n <= 0)
                ::_exit(4);
            data += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // Read before waiting: a result larger than the pipe holds blocks the child in write until
    // somebody reads, and waiting first would block both.
    std::string result = readAll(pipeFds[0]);
    ::close(pipeFds[0]);
    const int status = waitFor(pid);
    if (status == cannotDropPrivileges)
        return std::nullopt;
    // A child that failed in its body (a sanitizer's report, a crash) must
    // fail the test, not skip it.
    if (status != 0)
        throw std::runtime_error("the child failed (status " + std::to_string(status) + ")");
    return result;
}

} // namespace

std::optional<std::string> runUnprivileged(const std::function<std::string()>& body)
{
    return runChild(body, true);
}

// `run` lives on this function's stack, which holds because the thread is joined before the
// return. An exception leaving a thread's function would end the process, so it is carried over in
// `thrown` and thrown again here. A size the system refuses ends in the runtime_error.
void onThreadWithStack(size_t size, const std::function<void()>& body)
{
    struct Run {
        const std::function<void()>& body;
        std::exception_ptr thrown;
    } run{body, nullptr};
    pthread_attr_t attributes;
    pthread_t thread;
    const bool started = ::pthread_attr_init(&attributes) == 0 && ::pthread_attr_setstacksize(&attributes, size) == 0 &&
                         ::pthread_create(
                             &thread, &attributes,
                             [](void* argument) -> void* {
                                 auto& of = *static_cast<Run*>(argument);
                                 try {
                                     of.body();
                                 } catch (...) {
                                     of.thrown = std::current_exception();
                                 }
                                 return nullptr;
                             },
                             &run) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started)
        throw std::runtime_error("cannot start a thread with a stack of " + std::to_string(size) + " bytes");
    ::pthread_join(thread, nullptr);
    if (run.thrown)
        std::rethrow_exception(run.thrown);
}

// No privileges are dropped here, so an empty result stands for a failed pipe or fork, an error
// and not a reason to skip.
std::string runInChild(const std::function<std::string()>& body)
{
    const auto result = runChild(body, false);
    if (!result)
        throw std::runtime_error("cannot start a child process");
    return *result;
}

// The outputs go to files, so the program can write any amount while the parent just waits. They
// are read before `capture` is destroyed with them. A status of 126 means that the child could not
// be set up, 127 that execv failed.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::function<void()>& beforeExec)
{
    TempTree capture;
    const std::string outPath = capture.path("out");
    const std::string errPath = capture.path("err");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0) {
        const int nullIn = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (nullIn < 0 || out < 0 || err < 0 || ::dup2(nullIn, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        // After the output files are opened, whose paths are relative if TMPDIR is, and before
        // execv, so a relative `program` is looked up from `cwd`.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // Last before execv, so that a limit it sets does not hit the opens and allocations above.
        if (beforeExec)
            beforeExec();
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ProcessResult result;
    result.pid = pid;
    result.status = waitFor(pid);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

namespace {

// The chmod after the write gives back the permission bits that the umask took at open; without
// them another user might not run the copy.
void copyExecutable(const std::string& from, const std::string& to)
{
    const std::string bytes = readFile(from);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (bytes.empty() || fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot copy " + from + " to " + to);
    ::close(fd);
    ::chmod(to.c_str(), 0755);
}

} // namespace

// The library is stored under `soname`, the name the loader looks for. The tree must outlive this
// object, as its destructor removes the copies.
UnprivilegedPrograms::UnprivilegedPrograms(TempTree& tree, const std::string& library, const std::string& soname)
    : bin_(tree.dir("bin"))
{
    if (!library.empty())
        copyExecutable(library, bin_ + "/" + soname);
}

std::optional<ProcessResult> UnprivilegedPrograms::run(const std::string& program, const std::vector<std::string>& args,
                                                       const std::string& cwd, const std::function<void()>& limit)
{
    // A program without a slash works too: npos + 1 is 0, the whole name. Copies are known by this
    // last part alone, so programs of the same name share the first copy.
    const std::string copy = bin_ + "/" + program.substr(program.rfind('/') + 1);
    if (::access(copy.c_str(), X_OK) != 0)
        copyExecutable(program, copy);
    // The limit and the variable are set in the child, so the tests' own process keeps its limits
    // and environment. The copying above comes before it, while the privileges to read the
    // original are still there.
    const auto reply = runUnprivileged([&] {
        if (limit)
            limit();
        ::setenv("LD_LIBRARY_PATH", bin_.c_str(), 1);
        try {
            const ProcessResult r = runProcess(copy, args, cwd);
            return std::to_string(r.status) + "\n" + std::to_string(r.out.size()) + "\n" + r.out + r.err;
        } catch (const std::exception&) {
            // No process to be had (other tests' processes of that user
            // count too): the reply is empty, and the caller skips.
            return std::string();
        }
    });
    if (!reply || reply->empty())
        return std::nullopt;
    ProcessResult r;
    // For status 0, output "hi\n" and error text "x" the reply is "0\n3\nhi\nx": sizeAt is 2,
    // outAt is 4, three bytes from there are the output and the rest is the error text. The pid is
    // not sent and stays -1.
    const size_t sizeAt = reply->find('\n') + 1;
    const size_t outAt = reply->find('\n', sizeAt) + 1;
    r.status = std::stoi(reply->substr(0, sizeAt - 1));
    const size_t outSize = std::stoul(reply->substr(sizeAt, outAt - 1 - sizeAt));
    r.out = reply->substr(outAt, outSize);
    r.err = reply->substr(outAt + outSize);
    return r;
}

// "a\n\nb" gives "a", "" and "b". A final line feed adds no empty line, and an empty text has no
// lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> everyString(const std::vector<std::string>& parts, std::size_t longest)
{
    std::vector<std::string> all = {""};
    // The strings from `from` up to `to` are those of the previous length, and each is extended by
    // every part. For "a" and "b" up to 2: "", a, b, aa, ab, ba, bb.
    for (std::size_t from = 0, length = 1; length <= longest; ++length) {
        const std::size_t to = all.size();
        for (std::size_t i = from; i < to; ++i)
            for (const auto& part : parts)
                all.push_back(all[i] + part);
        from = to;
    }
    return all;
}

std::vector<std::string> everyString(const std::string& alphabet, std::size_t longest)
{
    std::vector<std::string> characters;
    for (const char c : alphabet)
        characters.emplace_back(1, c);
    return everyString(characters, longest);
}

std::optional<ClientOutput> splitAtResults(const std::string& out)
{
    const std::string heading = "\nOutputing Searching result:\n";
    const auto at = out.find(heading);
    if (at == std::string::npos)
        return std::nullopt;
    return ClientOutput{out.substr(0, at + heading.size()), out.substr(at + heading.size())};
}

bool sameResults(const std::string& one, const std::string& other, bool inOrder)
{
    // Another order of the same lines keeps the size, so differing sizes settle it. This also
    // tells "a\n" from "a", which split into equal lines.
    if (inOrder || one.size() != other.size())
        return one == other;
    std::vector<std::string> oneLines = splitLines(one);
    std::vector<std::string> otherLines = splitLines(other);
    std::sort(oneLines.begin(), oneLines.end());
    std::sort(otherLines.begin(), otherLines.end());
    return oneLines == otherLines;
}

namespace {

// On every thread of the process, those already running too.
template <size_t N> void installFilter(sock_filter (&code)[N])
{
    // Without privileges the kernel takes a filter only after PR_SET_NO_NEW_PRIVS. With TSYNC the
    // call can return the positive id of a thread that would not follow, hence the test against 0
    // and not for a negative value.
    sock_fprog program{static_cast<unsigned short>(N), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0)
        ::_exit(125);
}

constexpr unsigned failWith(int error)
{
    return SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
}

} // namespace

void leaveOneDescriptor()
{
    // The limit is one above the highest number allowed. If 3 is the lowest free descriptor, the
    // limit becomes 4 and 3 is the one left. The hard limit falls too, so an unprivileged program
    // cannot raise it again.
    const int lowestFree = ::dup(0);
    const rlimit few{static_cast<rlim_t>(lowestFree) + 1, static_cast<rlim_t>(lowestFree) + 1};
    ::setrlimit(RLIMIT_NOFILE, &few);
    ::close(lowestFree);
}

void refuseOpenat2(int error)
{
    // The two numbers of a jump say how many instructions to skip when it matches and when it does
    // not: openat2 goes on to the refusal, any other call skips to the permission.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, failWith(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    installFilter(code);
}

void refuseThreads(int error)
{
    // clone3 keeps its flags in memory, which a filter cannot read; clone passes them in its first
    // argument, so there CLONE_THREAD tells a new thread from a new process.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // clone3 unknown: the C library falls back to clone, whose flags tell.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, failWith(ENOSYS)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, failWith(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    installFilter(code);
}

} // namespace testsupport
