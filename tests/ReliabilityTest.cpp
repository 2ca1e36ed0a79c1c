// The demo client on bad input: trees made here hold unreadable entries,
// special files, very deep and very long paths, odd names and odd contents.
// Every run must end, print exactly its texts and the paths it should (raw,
// as built), and exit with the status the programs' rules give. vessrin runs
// beside the client on the same command lines and must write the client's
// results alone.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef VESSRIN_CLIENT
#error "VESSRIN_CLIENT must name the demo client program"
#endif
#ifndef VESSRIN_LIBRARY
#error "VESSRIN_LIBRARY must name the library file"
#endif
#ifndef VESSRIN_LINUX_PROGRAM
#error "VESSRIN_LINUX_PROGRAM must name the Linux vessrin program"
#endif

#if defined(VESSRIN_ADDRESS_SANITIZED) || defined(__SANITIZE_THREAD__)
#define VESSRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESSRIN_SANITIZED 1
#endif
#endif

namespace {

using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::runUnprivileged;
using testsupport::TempTree;

const std::string client = VESSRIN_CLIENT;
const std::string vessrin = VESSRIN_LINUX_PROGRAM;
const std::string needle = "needle";

struct Invocation {
    std::string root;
    std::string text = needle;
    std::string patterns = "*.*"; // the value of -f, as given
    std::vector<std::string> sortedPatterns = {"*.*"};
    bool recur = false;
    int threads = 1;
};

std::vector<std::string> arguments(const Invocation& s)
{
    std::vector<std::string> args = {"-s", s.text, "-f", s.patterns, "-t", std::to_string(s.threads), "-p", s.root};
    if (s.recur)
        args.push_back("-r");
    return args;
}

// Everything the client prints before its first result.
std::string header(const Invocation& s)
{
    std::string text =
        "===================================================\nVessrin Linux Library Demo \n"
        "\nParsed command line content:\n"
        "\nThreads to find:" +
        std::to_string(s.threads) + "\nIf search recursively?: " + (s.recur ? "1" : "0") +
        "\nThe root path is : " + s.root + "\nThe search pattern is: " + s.text;
    for (const auto& pattern : s.sortedPatterns)
        text += "\nFile pattern: \n" + pattern + "\n";
    return text + "\nSearching....\nTextSearch received root: " + s.root + "\n\nOutputing Searching result:\n";
}

// True when `text` is the paths of `expected`, each followed by a line
// feed, in some order. Paths may hold line feeds themselves, so the split
// is tried path by path rather than line by line.
bool isResultList(const std::string& text, size_t at, std::vector<std::string>& expected)
{
    if (at == text.size())
        return expected.empty();
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string entry = expected[i] + "\n";
        if (text.compare(at, entry.size(), entry) != 0)
            continue;
        std::string taken = std::move(expected[i]);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
        const bool rest = isResultList(text, at + entry.size(), expected);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(i), std::move(taken));
        if (rest)
            return true;
    }
    return false;
}

// Shows bytes that a terminal would hide or act on.
std::string visible(const std::string& text)
{
    std::string shown;
    for (unsigned char c : text) {
        if (c == '\n' || (c >= 0x20 && c < 0x7f && c != '\\')) {
            shown += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        }
    }
    return shown;
}

// What the client writes on standard error for each place it could not
// read, given as "PATH: REASON".
std::vector<std::string> unreadableLines(const std::string& program, const std::vector<std::string>& places)
{
    std::vector<std::string> lines;
    for (const auto& place : places)
        lines.push_back(program + ": " + place);
    return lines;
}

// The run printed its header unchanged and then exactly the `expected` paths
// (a path listed twice is expected twice). On standard error, one line for
// each of `unreadable` ("PATH: REASON", in any order) and status 2, or
// nothing and status 0 when it is empty.
void expectResults(const ProcessResult& run, const Invocation& s, std::vector<std::string> expected,
                   const std::vector<std::string>& unreadable = {})
{
    EXPECT_EQ(run.status, unreadable.empty() ? 0 : 2) << visible(run.err);
    EXPECT_EQ(testsupport::sorted(testsupport::splitLines(run.err)),
              testsupport::sorted(unreadableLines("VessrinClient", unreadable)));
    EXPECT_TRUE(run.err.empty() || run.err.back() == '\n') << visible(run.err);
    const std::string head = header(s);
    ASSERT_EQ(visible(run.out.substr(0, head.size())), visible(head));
    const std::string results = run.out.substr(head.size());
    std::sort(expected.begin(), expected.end());
    std::string shownExpected;
    for (const auto& path : expected)
        shownExpected += path + "\n";
    const bool plainLines = std::none_of(expected.begin(), expected.end(),
                                         [](const std::string& path) { return path.find('\n') != std::string::npos; });
    if (plainLines) {
        std::vector<std::string> lines = testsupport::splitLines(results);
        std::sort(lines.begin(), lines.end());
        EXPECT_TRUE(lines == expected && (results.empty() || results.back() == '\n'))
            << "results:\n"
            << visible(results) << "expected, in any order:\n"
            << visible(shownExpected);
        return;
    }
    EXPECT_TRUE(isResultList(results, 0, expected)) << "results:\n"
                                                    << visible(results) << "expected, in any order:\n"
                                                    << visible(shownExpected);
}

// vessrin ends as the client did, but with status 1 where the client found
// nothing, and writes exactly the client's results: the same bytes with one
// worker, the same lines in some order with more; on standard error the
// client's lines, each under vessrin's name.
void expectSameAsClient(const ProcessResult& fromVessrin, const ProcessResult& fromClient, const Invocation& s)
{
    SCOPED_TRACE("vessrin beside the client");
    const auto split = testsupport::splitAtResults(fromClient.out);
    const std::string results = split ? split->results : "";
    EXPECT_EQ(fromVessrin.status, fromClient.status == 0 && results.empty() ? 1 : fromClient.status);
    std::string clientErr;
    for (const auto& line : testsupport::splitLines(fromClient.err)) {
        const bool named = line.rfind("VessrinClient: ", 0) == 0;
        clientErr += (named || line.rfind("error: ", 0) == 0 ? "vessrin: " + line.substr(named ? 15 : 7) : line) + "\n";
    }
    EXPECT_TRUE(testsupport::sameResults(fromVessrin.err, clientErr, s.threads == 1))
        << "vessrin:\n"
        << visible(fromVessrin.err) << "the client's, renamed:\n"
        << visible(clientErr);
    EXPECT_TRUE(testsupport::sameResults(fromVessrin.out, results, s.threads == 1))
        << "vessrin:\n"
        << visible(fromVessrin.out) << "the client's results:\n"
        << visible(results);
}

// The client's run, with vessrin's beside it.
ProcessResult runClient(const Invocation& s, const std::string& cwd = "", const std::function<void()>& beforeExec = {})
{
    ProcessResult fromClient = runProcess(client, arguments(s), cwd, beforeExec);
    expectSameAsClient(runProcess(vessrin, arguments(s), cwd, beforeExec), fromClient, s);
    return fromClient;
}

// Runs of the client and of vessrin as an unprivileged user.
class UnprivilegedClient {
public:
    explicit UnprivilegedClient(TempTree& tree) : programs_(tree, VESSRIN_LIBRARY, VESSRIN_LIBRARY_SONAME) {}

    // Empty when privileges cannot be dropped; `limit` runs in the child
    // before the client starts.
    std::optional<ProcessResult> run(const Invocation& s, const std::function<void()>& limit = {})
    {
        return programs_.run(client, arguments(s), "", limit);
    }
    std::optional<ProcessResult> runVessrin(const Invocation& s) { return programs_.run(vessrin, arguments(s)); }

private:
    testsupport::UnprivilegedPrograms programs_;
};

// A string literal with the NUL bytes inside it.
template <size_t N> std::string bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

void writeAt(int dirFd, const char* name, const std::string& content)
{
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// --- permissions

TEST(Reliability, UnreadableFilesAndDirectoriesAreReported)
{
    TempTree tree;
    tree.file("r/ok.txt", "a needle\n");
    tree.file("r/sub/deep.txt", "needle\n");
    const std::string locked = tree.file("r/locked.txt", "needle\n");
    tree.file("r/closed/inside.txt", "needle\n");
    tree.file("r/closed/below/more.txt", "needle\n");
    tree.file("r/unsearchable/listed.txt", "needle\n");
    tree.file("r/unsearchable/below/hidden.txt", "needle\n");
    tree.file("r/zz/after.txt", "needle\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::chmod(tree.path("r/closed").c_str(), 0), 0);
    // Readable but not searchable: its names list, its files do not open.
    ASSERT_EQ(::chmod(tree.path("r/unsearchable").c_str(), 0644), 0);
    UnprivilegedClient user(tree);

    Invocation s;
    s.root = tree.path("r");
    s.recur = true;
    const auto found = user.run(s);
    if (!found)
        GTEST_SKIP() << "cannot run the client as an unprivileged user";
    ASSERT_NE(found->status, 127) << "the unprivileged user cannot start the client";
    const std::string denied = ": Permission denied";
    const std::vector<std::string> directories = {s.root + "/closed" + denied, s.root + "/unsearchable/below" + denied};
    {
        SCOPED_TRACE("the string, read from each file");
        auto unreadable = directories;
        unreadable.push_back(s.root + "/locked.txt" + denied);
        unreadable.push_back(s.root + "/unsearchable/listed.txt" + denied);
        expectResults(*found, s, {s.root + "/ok.txt", s.root + "/sub/deep.txt", s.root + "/zz/after.txt"}, unreadable);
        const auto byVessrin = user.runVessrin(s);
        ASSERT_TRUE(byVessrin);
        expectSameAsClient(*byVessrin, *found, s);
    }

    // The empty string opens no file: whatever lists is a result.
    s.text = "";
    s.threads = 3;
    const auto listed = user.run(s);
    ASSERT_TRUE(listed);
    SCOPED_TRACE("the empty string, nothing opened");
    expectResults(*listed, s,
                  {s.root + "/ok.txt", s.root + "/sub/deep.txt", s.root + "/zz/after.txt", s.root + "/locked.txt",
                   s.root + "/unsearchable/listed.txt"},
                  directories);
    const auto listedByVessrin = user.runVessrin(s);
    ASSERT_TRUE(listedByVessrin);
    expectSameAsClient(*listedByVessrin, *listed, s);
}

// --- special files

TEST(Reliability, SpecialFilesNamedLikeMatchesAreNeverOpened)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    tree.file("r/real.txt", "needle\n");
    ASSERT_EQ(::mkfifo((root + "/fifo.txt").c_str(), 0666), 0);
    // A FIFO opened for reading waits for a writer; this one never gets one.
    ASSERT_EQ(::symlink((root + "/fifo.txt").c_str(), (root + "/to-fifo.txt").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (root + "/to-zero.txt").c_str()), 0);
    // Links back up the tree: a walk that followed them would never end.
    ASSERT_EQ(::symlink(root.c_str(), (root + "/up").c_str()), 0);
    ASSERT_EQ(::symlink("..", (root + "/parent.txt").c_str()), 0);
    const std::string socketPath = root + "/socket.txt";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(sock, 1), 0);

    for (const char* text : {"needle", ""}) {
        SCOPED_TRACE(std::string("search string '") + text + "'");
        Invocation s;
        s.root = root;
        s.text = text;
        s.patterns = "*.txt";
        s.sortedPatterns = {"*.txt"};
        s.recur = true;
        expectResults(runClient(s), s, {root + "/real.txt"});
    }
    ::close(sock);
}

TEST(Reliability, DeviceNodesNamedLikeMatchesAreNeverOpened)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    tree.file("r/real.txt", "needle\n");
    // /dev/zero and /dev/null as nodes of our own, and a block device.
    const struct {
        const char* name;
        mode_t type;
        unsigned major, minor;
    } nodes[] = {{"zero.txt", S_IFCHR, 1, 5}, {"null.txt", S_IFCHR, 1, 3}, {"loop.txt", S_IFBLK, 7, 0}};
    for (const auto& node : nodes) {
        if (::mknod((root + "/" + node.name).c_str(), node.type | 0666, makedev(node.major, node.minor)) != 0) {
            if (errno == EPERM)
                GTEST_SKIP() << "making device nodes needs root (CAP_MKNOD): " << std::strerror(errno);
            FAIL() << "mknod " << node.name << ": " << std::strerror(errno);
        }
    }
    for (const char* text : {"needle", ""}) {
        SCOPED_TRACE(std::string("search string '") + text + "'");
        Invocation s;
        s.root = root;
        s.text = text;
        expectResults(runClient(s), s, {root + "/real.txt"});
    }
}

// --- depth and length

// The client's whole answer for the empty text below `root`, recursively, as
// `expected`, once with openat2 and once with it refused.
void expectWholeWithAndWithoutOpenat2(const std::string& root, int threads, const std::vector<std::string>& expected)
{
    Invocation s;
    s.root = root;
    s.recur = true;
    s.threads = threads;
    for (const int refused : {0, ENOSYS}) {
        SCOPED_TRACE(refused == 0 ? "openat2" : "no openat2");
        expectResults(runClient(s, "",
                                [refused] {
                                    if (refused != 0)
                                        testsupport::refuseOpenat2(refused);
                                }),
                      s, expected);
    }
}

// Deeper than any stack's room for a call per level: each level costs the
// same, from the root down, with openat2 and without.
TEST(Reliability, TreeThirtyThousandDirectoriesDeep)
{
    TempTree tree("/dev/shm");
    const std::vector<std::string> expected = testsupport::makeDeepChain(tree.path("r"), 30000, 5000);
    expectWholeWithAndWithoutOpenat2(tree.path("r"), 4, expected);
}

// Found whatever the length of its path, as the system opens it in one
// call or not, with openat2 or without.
TEST(Reliability, PathsBeyondTheLengthLimitAreFound)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    const std::string longName(200, 'n');
    std::vector<std::string> expected;
    std::string path = root;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Down to well past the limit, a file holding the string at each level;
    // the name of the last file is cut so that its path is PATH_MAX - 1 long.
    bool atLimit = false;
    while (path.size() < PATH_MAX + 1000) {
        ASSERT_EQ(::mkdirat(fd, longName.c_str(), 0755), 0) << std::strerror(errno);
        const int next = ::openat(fd, longName.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        path += "/" + longName;
        writeAt(fd, "f.txt", "needle\n");
        expected.push_back(path + "/f.txt");
        if (!atLimit && path.size() + 1 + 200 >= PATH_MAX - 1) {
            const size_t fill = PATH_MAX - 1 - path.size() - 1;
            if (fill >= 5 && fill < 250) {
                const std::string name = std::string(fill - 4, 'x') + ".txt";
                writeAt(fd, name.c_str(), "needle\n");
                expected.push_back(path + "/" + name);
                atLimit = true;
            }
        }
    }
    ::close(fd);

    expectWholeWithAndWithoutOpenat2(root, 2, expected);
}

TEST(Reliability, DirectoryOfTwentyThousandLongNames)
{
    // Far more entries than one read of the directory returns.
    TempTree tree;
    const std::string root = tree.dir("r");
    std::vector<std::string> expected;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 20000; ++i) {
        const std::string name = std::to_string(i) + std::string(static_cast<size_t>(i % 240), 'n') + ".txt";
        writeAt(fd, name.c_str(), i % 3 == 0 ? "needle\n" : "hay\n");
        if (i % 3 == 0)
            expected.push_back(root + "/" + name);
    }
    ::close(fd);
    Invocation s;
    s.root = root;
    s.threads = 8;
    s.patterns = "*.txt";
    s.sortedPatterns = {"*.txt"};
    expectResults(runClient(s), s, expected);
}

// --- names

TEST(Reliability, UnusualNamesArePrintedRaw)
{
    const struct {
        const char* name;
        bool txt; // selected by '*.txt'
    } names[] = {
        {"new\nline.txt", true},
        {"back\\slash.txt", true},
        {"-dash.txt", true},
        {"--help.txt", true},
        {"\xff\xfe.txt", true},
        {"caf\xc3\xa9.TXT", true},
        {"\x1b[31mred.txt", true},
        {"tab\tand space .txt", true},
        // Linux allows a backslash in a name; the name part after it counts.
        {"a.txt\\tail", false},
        {"\xc3(", false},
    };
    TempTree tree;
    const std::string root = tree.dir("r");
    for (const auto& n : names) {
        tree.file(std::string("r/") + n.name, "needle\n");
        tree.file(std::string("r/no-") + n.name, "nothing\n");
    }
    for (const bool onlyTxt : {false, true}) {
        for (const int threads : {2, 1}) {
            SCOPED_TRACE(std::string(onlyTxt ? "pattern *.txt, " : "pattern *.*, ") + std::to_string(threads) +
                         " threads");
            Invocation s;
            s.root = root;
            s.threads = threads;
            if (onlyTxt) {
                s.patterns = "*.txt";
                s.sortedPatterns = {"*.txt"};
            }
            std::vector<std::string> expected;
            for (const auto& n : names)
                if (n.txt || !onlyTxt)
                    expected.push_back(root + "/" + n.name);
            expectResults(runClient(s), s, expected);
        }
    }

    // A root that starts with a dash is no parameter name, just a value.
    tree.file("-root/x.txt", "needle\n");
    Invocation s;
    s.root = "-root";
    const ProcessResult run = runClient(s, tree.root());
    expectResults(run, s, {"-root/x.txt"});
}

// --- contents

TEST(Reliability, UnusualContentsAreScannedByLine)
{
    const std::string longLine(300, 'x');
    const struct {
        const char* name;
        std::string content;
        bool found;
    } files[] = {
        {"empty.txt", "", false},
        {"no-final-feed.txt", "first\nlast needle", true},
        {"crlf.txt", "a\r\nneedle\r\nb\r\n", true},
        {"cr-only.txt", "a\rneedle\rb", true},
        {"nul-before.txt", bytes("\0\0\0needle\0"), true},
        {"nul-in-line.txt", bytes("ab\0cd needle\n"), true},
        {"nul-split.txt", bytes("nee\0dle\n"), false},
        {"after-long-line.txt", longLine + "\nneedle\n", true},
        {"late-in-long-line.txt", longLine + "needle\n", true},
        {"across-feed.txt", "nee\ndle\n", false},
        {"binary.txt",
         bytes("\x7f"
               "ELF\x02\x01\x01\0\0\0\xff\xfe needl\n"),
         false},
        {"only-feeds.txt", std::string(5000, '\n'), false},
        // One line of megabytes, the string across the scan's blocks (64 KiB,
        // so every multiple of 256 KiB is a block's end).
        {"straddles-block.txt", std::string((256 << 10) - 3, 'x') + "needle" + std::string(1 << 20, 'x'), true},
        {"ends-block.txt", std::string((256 << 10) - 6, 'x') + "needle", true},
        {"split-at-block.txt", std::string((256 << 10) - 3, 'x') + "nee\ndle" + std::string(1000, 'x'), false},
    };
    TempTree tree;
    const std::string root = tree.dir("r");
    for (const auto& f : files)
        tree.file(std::string("r/") + f.name, f.content);

    Invocation s;
    s.root = root;
    s.threads = 3;
    std::vector<std::string> expected, every;
    for (const auto& f : files) {
        every.push_back(root + "/" + f.name);
        if (f.found)
            expected.push_back(root + "/" + f.name);
    }
    {
        SCOPED_TRACE("search string 'needle'");
        expectResults(runClient(s), s, expected);
    }
    {
        SCOPED_TRACE("the empty search string");
        s.text = "";
        expectResults(runClient(s), s, every);
    }
    for (const char* text : {"nee\ndle", "needle\r\n", "\n"}) {
        SCOPED_TRACE("a search string with a line feed matches nothing");
        s.text = text;
        expectResults(runClient(s), s, {});
    }
    {
        SCOPED_TRACE("the carriage return is part of the line");
        s.text = "needle\r";
        expectResults(runClient(s), s, {root + "/crlf.txt", root + "/cr-only.txt"});
    }
}

TEST(Reliability, SparseFileOfFiveGibibytesIsScannedToItsEnd)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    const struct {
        const char* name;
        const char* tail;
        off_t size;
    } files[] = {{"holds.txt", "\nthe needle is here\n", 5LL << 30}, {"lacks.txt", "\nthe needl is not\n", 64LL << 20}};
    for (const auto& f : files) {
        const std::string path = root + "/" + f.name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const size_t length = std::strlen(f.tail);
        ASSERT_EQ(::ftruncate(fd, f.size), 0) << std::strerror(errno);
        ASSERT_EQ(::pwrite(fd, f.tail, length, f.size - 4096), static_cast<ssize_t>(length));
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        ::close(fd);
        if (st.st_blocks * 512LL > (64LL << 20))
            GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";
    }
    Invocation s;
    s.root = root;
    s.threads = 2;
    expectResults(runClient(s), s, {root + "/holds.txt"});
}

TEST(Reliability, SparseFileOfSixteenTebibytesEndsAtOnce)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    // The largest file ext4 keeps with blocks of 4 KiB; no block of it written.
    constexpr off_t size = (16LL << 40) - 4096;
    for (const char* name : {"holds.txt", "empty.txt"}) {
        const std::string path = root + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, size) != 0) {
            const int error = errno;
            ::close(fd);
            GTEST_SKIP() << "the temporary folder's file system keeps no file of 16 TiB: " << std::strerror(error);
        }
        const std::string tail = "\nthe needle is here\n";
        const bool holds = std::string(name) == "holds.txt";
        const ssize_t written = holds ? ::pwrite(fd, tail.data(), tail.size(), size - 4096) : 0;
        ::close(fd);
        ASSERT_EQ(written, holds ? static_cast<ssize_t>(tail.size()) : 0) << std::strerror(errno);
    }
    Invocation s;
    s.root = root;
    s.threads = 2;
    expectResults(runClient(s), s, {root + "/holds.txt"});
}

// --- descriptors, memory, threads and roots

// A tree of `directories` directories of `files` files that hold the text.
std::vector<std::string> matchingTree(TempTree& tree, int directories, int files)
{
    std::vector<std::string> paths;
    for (int d = 0; d < directories; ++d)
        for (int f = 0; f < files; ++f)
            paths.push_back(tree.file("r/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "needle\n"));
    return paths;
}

// The one way out of a search that cannot run: status 2 and a single line.
void expectOneErrorLine(const ProcessResult& run, const std::string& text)
{
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
}

TEST(Reliability, DescriptorsRunningShortLoseNoResult)
{
#ifdef VESSRIN_ADDRESS_SANITIZED
    GTEST_SKIP() << "the address build's undefined-behaviour checks open a pipe each, which the limit refuses";
#endif
    TempTree tree;
    const auto expected = matchingTree(tree, 20, 50);
    // One descriptor free under the limit, as `prlimit --nofile=4:4` leaves
    // the client; or three free in a table of 1,024, as a parent that
    // leaves its own descriptors open to its children.
    const struct {
        const char* name;
        std::function<void()> limit;
    } cases[] = {
        {"one descriptor free",
         [] {
             const int fd = ::dup(0);
             ::close(fd);
             const rlimit one{rlim_t(fd) + 1, rlim_t(fd) + 1};
             ::setrlimit(RLIMIT_NOFILE, &one);
         }},
        {"three descriptors free of 1,024",
         [] {
             rlimit table{1024, 1024};
             if (::setrlimit(RLIMIT_NOFILE, &table) != 0)
                 ::getrlimit(RLIMIT_NOFILE, &table); // a lower hard limit: a smaller table
             for (int fd = ::dup(0); fd >= 0 && fd < static_cast<int>(table.rlim_cur) - 4; fd = ::dup(0)) {
             }
         }},
    };
    for (const auto& c : cases) {
        for (const int threads : {1, 4, 15}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            Invocation s;
            s.root = tree.path("r");
            s.recur = true;
            s.threads = threads;
            const ProcessResult run = runProcess(client, arguments(s), "", c.limit);
            if (run.status == 2)
                expectOneErrorLine(run, "Too many open files");
            else
                expectResults(run, s, expected);
        }
    }
}

TEST(Reliability, MemoryRunningShortEndsWithAnError)
{
#ifdef VESSRIN_SANITIZED
    GTEST_SKIP() << "a sanitizer's run-time maps far more address space than the limits tried";
#else
    TempTree tree;
    const auto expected = matchingTree(tree, 20, 10);
    Invocation s;
    s.root = tree.path("r");
    s.recur = true;
    s.threads = 4;
    // From too little to start a thread to enough for all: the limits in
    // between fail allocations in the listing, its helpers and the workers.
    for (rlim_t mebibytes = 12; mebibytes <= 48; ++mebibytes) {
        SCOPED_TRACE("address space of " + std::to_string(mebibytes) + " MiB");
        const ProcessResult run = runProcess(client, arguments(s), "", [mebibytes] {
            const rlimit space{mebibytes << 20, mebibytes << 20};
            ::setrlimit(RLIMIT_AS, &space);
        });
        if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos)
            continue; // too little for the loader: the client never ran
        if (run.status == 2) {
            expectOneErrorLine(run, "");
            // What ran short and while doing what, never the exception's type.
            EXPECT_EQ(run.err.find("std::"), std::string::npos) << run.err;
        } else {
            expectResults(run, s, expected);
        }
    }
#endif
}

// Many threads under a limit of address space, as `ulimit -v 200000` sets
// it: their stacks and the allocator's arenas leave room for the memory the
// search needs (a few thousand long paths held at once).
TEST(Reliability, ManyThreadsSearchWholeInTwoHundredMegabytesOfAddressSpace)
{
#ifdef VESSRIN_SANITIZED
    GTEST_SKIP() << "a sanitizer's run-time maps far more address space than the limit";
#else
    TempTree tree;
    std::vector<std::string> expected;
    const std::string content = [] {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += "hay\n";
        return text + "needle\n";
    }();
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 200; ++f)
            expected.push_back(
                tree.file("r/d" + std::to_string(d) + "/f" + std::to_string(f) + std::string(120, 'x'), content));
    expected = testsupport::sorted(expected);
    for (const int threads : {4, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const ProcessResult run =
            runProcess(vessrin, {"-r", "-t", std::to_string(threads), "-p", tree.path("r"), "-s", needle}, "", [] {
                const rlimit space{rlim_t{200000} << 10, rlim_t{200000} << 10};
                ::setrlimit(RLIMIT_AS, &space);
            });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(testsupport::sorted(testsupport::splitLines(run.out)), expected);
    }
#endif
}

TEST(Reliability, HundredThousandThreads)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        tree.file("r/" + name, i % 3 == 0 ? "needle\n" : "hay\n");
        if (i % 3 == 0)
            expected.push_back(root + "/" + name);
    }
    Invocation s;
    s.root = root;
    s.threads = 100000;
    const ProcessResult run = runClient(s);
    if (run.status == 2) {
        // The one way out that is allowed: a single clear line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
    } else {
        expectResults(run, s, expected);
    }
}

TEST(Reliability, RunningOutOfThreads)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    std::vector<std::string> expected;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        tree.file("r/" + name, i % 2 == 0 ? "needle\n" : "hay\n");
        if (i % 2 == 0)
            expected.push_back(root + "/" + name);
    }
    UnprivilegedClient user(tree);
    // Root ignores the process limit, so the client runs as another user.
    // Counted are that user's processes and threads: the test's child (one,
    // or more where a sanitizer runs a thread of its own) and the client's
    // main thread. One more than the child's refuses every worker; five
    // more refuse some of the later ones at the latest. Either way the
    // answer is whole: without a worker, the calling thread scans.
    for (const rlim_t extra : {rlim_t{1}, rlim_t{5}}) {
        SCOPED_TRACE("room for " + std::to_string(extra) + " more processes and threads");
        Invocation s;
        s.root = root;
        s.threads = 100000;
        const auto run = user.run(s, [extra] {
            rlim_t own = 0;
            if (DIR* tasks = ::opendir("/proc/self/task")) {
                while (const dirent* entry = ::readdir(tasks))
                    own += entry->d_name[0] != '.';
                ::closedir(tasks);
            }
            const rlimit few{own + extra, own + extra};
            ::setrlimit(RLIMIT_NPROC, &few);
            // The leak checker needs a thread of its own at exit, which the
            // limit refuses; in the sanitizer build it would fail the run.
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        });
        if (!run)
            GTEST_SKIP() << "cannot run the client as an unprivileged user under the process limit";
        ASSERT_NE(run->status, 127) << "the unprivileged user cannot start the client";
        expectResults(*run, s, expected);
    }
}

TEST(Reliability, RootsThatCannotBeSearchedAreErrors)
{
    TempTree tree;
    tree.file("file.txt", "needle\n");
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0666), 0);
    const struct {
        std::string root;
        const char* reason;
    } roots[] = {
        {tree.path("file.txt"), "Not a directory"},
        {"", "No such file or directory"},
        {tree.path("missing"), "No such file or directory"},
        {tree.path("fifo"), "Not a directory"},
        {"/dev/null", "Not a directory"},
        {tree.path("file.txt/"), "Not a directory"},
    };
    for (const auto& r : roots) {
        for (const bool recur : {false, true}) {
            SCOPED_TRACE("root '" + r.root + (recur ? "', recursive" : "'"));
            Invocation s;
            s.root = r.root;
            s.recur = recur;
            // vessrin searches a file root (below).
            const bool file = r.root == tree.path("file.txt");
            const ProcessResult run = file ? runProcess(client, arguments(s), tree.root()) : runClient(s, tree.root());
            // After the echo, the error alone: no results heading.
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, "error: cannot search " + r.root + ": " + r.reason + "\n");
            const std::string head = header(s);
            const std::string heading = "\nOutputing Searching result:\n";
            EXPECT_EQ(visible(run.out), visible(head.substr(0, head.size() - heading.size())));
        }
    }
    // vessrin searches a file root as that one file.
    for (const bool recur : {false, true}) {
        SCOPED_TRACE(recur ? "vessrin, a file root, recursive" : "vessrin, a file root");
        Invocation f;
        f.root = tree.path("file.txt");
        f.recur = recur;
        const ProcessResult fromVessrin = runProcess(vessrin, arguments(f), tree.root());
        EXPECT_EQ(fromVessrin.status, 0);
        EXPECT_EQ(fromVessrin.err, "");
        EXPECT_EQ(fromVessrin.out, f.root + "\n");
    }
    // An empty directory as root: no result, and no error.
    Invocation s;
    s.root = tree.dir("empty");
    s.recur = true;
    expectResults(runClient(s), s, {});
}

} // namespace
