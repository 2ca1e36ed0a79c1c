// The demo client, the library's self-test driver and vessrin, run as
// processes on trees made here: their texts byte for byte, their results as a
// set (the order varies with more than one worker), their exit statuses.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VESSRIN_CLIENT
#error "VESSRIN_CLIENT must name the demo client program"
#endif
#ifndef VESSRIN_SELFTEST
#error "VESSRIN_SELFTEST must name the self-test driver program"
#endif
#ifndef VESSRIN_LINUX_PROGRAM
#error "VESSRIN_LINUX_PROGRAM must name the Linux vessrin program"
#endif
#ifndef VESSRIN_VERSION
#error "VESSRIN_VERSION must give the project's version"
#endif
#ifndef VESSRIN_LIBRARY
#error "VESSRIN_LIBRARY must name the library file"
#endif

namespace {

using testsupport::helpHint;
using testsupport::ProcessResult;
using testsupport::programsUsage;
using testsupport::runProcess;
using testsupport::sorted;
using testsupport::splitAtResults;
using testsupport::splitLines;
using testsupport::TempTree;

const std::string client = VESSRIN_CLIENT;
const std::string selfTest = VESSRIN_SELFTEST;
const std::string vessrin = VESSRIN_LINUX_PROGRAM;

// The Linux vessrin's listing: its synopsis, the five parameters with
// `threads` as the default of -t and -s not required, then its own.
std::string linuxUsage(int threads)
{
    std::string usage = programsUsage;
    const std::string one = "The default value is '1'.";
    usage.replace(usage.find(one), one.size(), "The default value is '" + std::to_string(threads) + "'.");
    const std::string text = "\n   " + testsupport::descriptionOf("s") + "\n";
    const std::string required = "\t(required)" + text;
    usage.replace(usage.find(required), required.size(),
                  text + "   This parameter is optional. The default value is ''.\n");
    return "Usage: vessrin [OPTIONS] TEXT [PATH...]\n\n" + usage +
           "  -e\t--text\n   Defines the string in the file to find, also one that begins with -\n"
           "   This parameter is optional. The default value is ''.\n\n"
           "  -g\t--glob\n   Selects the file names that match a shell glob, or with ! before it leaves them out; "
           "repeatable\n   This parameter is optional. The default value is ''.\n\n"
           "  -i\t--ignorecase\n   Matches ASCII letters in either case; every other byte only itself\n"
           "   This parameter is optional. The default value is '0'.\n\n"
           "  -x\t--exclude\n   Defines the directory name patterns not to enter at any depth, separate them using #\n"
           "   This parameter is optional. The default value is ''.\n\n"
           "  -F\t--filepatternsfrom\n   Reads the file name patterns from a file, separated by # or line ends\n"
           "   This parameter is optional. The default value is ''.\n\n"
           "  -0\t--null\n   Ends each path with a NUL byte instead of a line feed\n"
           "   This parameter is optional. The default value is '0'.\n\n"
           "  -n\t--line-number\n   Prints each matching line as PATH:LINE:TEXT, with -0 a NUL after PATH\n"
           "   This parameter is optional. The default value is '0'.\n\n"
           "  -c\t--count\n   Prints PATH:COUNT, how many lines match, for each file with one\n"
           "   This parameter is optional. The default value is '0'.\n\n"
           "  -m\t--max-count\n   Takes the first NUM matching lines of each file, no more\n"
           "   This parameter is optional. The default value is ''.\n\n"
           "  -V\t--version\n   Prints the program's name and version, then exits\n"
           "   This parameter is optional. The default value is '0'.\n\n";
}

// The records of `out`, each ended by `end`, in byte order; one record
// saying so when `out` does not end with `end`, as every record must.
std::vector<std::string> records(const std::string& out, char end)
{
    std::vector<std::string> found;
    if (!out.empty() && out.back() != end)
        return {"(not ended: " + out + ")"};
    for (size_t from = 0; from < out.size();) {
        const size_t to = out.find(end, from);
        found.push_back(out.substr(from, to - from));
        from = to + 1;
    }
    return sorted(found);
}

// The cores the tests may run on.
int coresOfTheTests()
{
    const ProcessResult r = runProcess("/usr/bin/nproc", {});
    return r.status == 0 ? std::stoi(r.out) : 0;
}

const std::string banner = "===================================================\nVessrin Linux Library Demo \n";
const std::string requiredS = testsupport::programsRefusal("required", "s");

// vessrin, given the client's command line, writes exactly what the client
// writes after its heading: the same bytes with one worker, the same lines in
// some order with more; nothing on standard error, status 0, or 1 when it
// found nothing.
void expectSameAsClient(const ProcessResult& fromVessrin, const std::string& clientResults, bool oneWorker)
{
    EXPECT_EQ(fromVessrin.status, clientResults.empty() ? 1 : 0);
    EXPECT_EQ(fromVessrin.err, "");
    EXPECT_TRUE(testsupport::sameResults(fromVessrin.out, clientResults, oneWorker))
        << "vessrin:\n"
        << fromVessrin.out << "the client's results:\n"
        << clientResults;
}

// A small tree: 'docs' with matching and non-matching files at two depths,
// and files beside it in the working directory.
class ProgramsTest : public testing::Test {
protected:
    void SetUp() override
    {
        tree.file("docs/readme.md", "hello\n");
        tree.file("docs/other.txt", "nothing here\n");
        tree.file("docs/hello.log", "hello\n");
        tree.file("docs/split.txt", "hel\nlo\n");
        tree.file("docs/sub/notes.txt", "first line\nsay hello there\n");
        tree.file("docs/sub/deep/LOUD.MD", "HELLO and hello\n");
        tree.file("a.txt", "hello\n");
        tree.file("noext", "and hello\n");
        tree.file("b.md", "no greeting\n");
        tree.file("sub/c.txt", "hello\n");
    }

    ProcessResult run(const std::string& program, const std::vector<std::string>& args)
    {
        return runProcess(program, args, tree.root());
    }

    TempTree tree;
};

TEST_F(ProgramsTest, ClientRecursiveSearchWithTwoPatterns)
{
    const std::vector<std::string> args = {"-s", "hello", "-f", "*.txt#*.md", "-t", "2", "-r", "-p", "docs"};
    const ProcessResult r = run(client, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto split = splitAtResults(r.out);
    ASSERT_TRUE(split) << r.out;
    const std::string& before = split->before;
    EXPECT_EQ(before, banner +
                          "\n"
                          "Parsed command line content:\n"
                          "\n"
                          "Threads to find:2\n"
                          "If search recursively?: 1\n"
                          "The root path is : docs\n"
                          "The search pattern is: hello\n"
                          "File pattern: \n"
                          "*.md\n"
                          "\n"
                          "File pattern: \n"
                          "*.txt\n"
                          "\n"
                          "Searching....\n"
                          "TextSearch received root: docs\n"
                          "\n"
                          "Outputing Searching result:\n");
    const std::vector<std::string> expected = {"docs/readme.md", "docs/sub/deep/LOUD.MD", "docs/sub/notes.txt"};
    EXPECT_EQ(sorted(splitLines(split->results)), expected);

    // vessrin: the paths alone, nothing before the first.
    const ProcessResult alone = run(vessrin, args);
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(sorted(splitLines(alone.out)), expected);
    EXPECT_EQ(std::count(alone.out.begin(), alone.out.end(), '\n'), 3) << alone.out;
}

TEST_F(ProgramsTest, ClientSearches)
{
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string echo; // from the thread count to the results heading
        std::vector<std::string> results;
        bool oneWorker; // the results come in listing order
    } const cases[] = {
        {"defaults: working directory, no recursion, every name",
         {"-s", "hello"},
         "1\nIf search recursively?: 0\nThe root path is : .\nThe search pattern is: hello\n"
         "File pattern: \n*.*\n\nSearching....\nTextSearch received root: .\n",
         {"./a.txt", "./noext"},
         true},
        {"a file matching two patterns is found twice",
         {"-s", "hello", "-f", "a.*#*.txt", "-t", "3"},
         "3\nIf search recursively?: 0\nThe root path is : .\nThe search pattern is: hello\n"
         "File pattern: \n*.txt\n\nFile pattern: \na.*\n\nSearching....\nTextSearch received root: .\n",
         {"./a.txt", "./a.txt"},
         false},
        {"a string no file holds",
         {"-s", "absent", "-r"},
         "1\nIf search recursively?: 1\nThe root path is : .\nThe search pattern is: absent\n"
         "File pattern: \n*.*\n\nSearching....\nTextSearch received root: .\n",
         {},
         true},
        {"an empty string selects every listed file",
         {"--path", "docs/sub", "--searchpattern", "", "--dorecur"},
         "1\nIf search recursively?: 1\nThe root path is : docs/sub\nThe search pattern is: \n"
         "File pattern: \n*.*\n\nSearching....\nTextSearch received root: docs/sub\n",
         {"docs/sub/deep/LOUD.MD", "docs/sub/notes.txt"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run(client, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const auto split = splitAtResults(r.out);
        ASSERT_TRUE(split) << r.out;
        EXPECT_EQ(split->before, banner + "\nParsed command line content:\n\nThreads to find:" + c.echo +
                                     "\nOutputing Searching result:\n");
        EXPECT_EQ(sorted(splitLines(split->results)), sorted(c.results));

        // vessrin runs on every core unless told otherwise: where the client
        // ran one worker, so does vessrin, and the order must be the same.
        SCOPED_TRACE("vessrin");
        auto vessrinArgs = c.args;
        if (c.oneWorker)
            vessrinArgs.insert(vessrinArgs.end(), {"-t", "1"});
        expectSameAsClient(run(vessrin, vessrinArgs), split->results, c.oneWorker);
    }
}

TEST_F(ProgramsTest, RefusedCommandLines)
{
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string out; // after the client's banner; the driver and vessrin write nothing else
        std::string err;
    } const cases[] = {
        {"no -s", {"-t", "2", "-r"}, "", requiredS},
        {"no arguments", {}, "", requiredS},
        {"malformed -t", {"-s", "x", "-t", "many"}, "", testsupport::programsRefusal("invalid arguments", "t")},
        {"-s without its value", {"-s"}, "", testsupport::programsRefusal("invalid arguments", "s")},
        {"bare argument first", {"docs", "-s", "x"}, "", testsupport::golden("no default parameter") + helpHint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult fromClient = run(client, c.args);
        EXPECT_EQ(fromClient.status, 1);
        EXPECT_EQ(fromClient.out, banner + c.out);
        EXPECT_EQ(fromClient.err, c.err);

        for (const std::string& program : {selfTest}) {
            SCOPED_TRACE(program);
            const ProcessResult r = run(program, c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(ProgramsTest, SelfTestDriverEchoesAndSearchesWithDefaults)
{
    struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> echo;
        std::vector<std::string> results;
    } const cases[] = {
        // Root, recursion and string are echoed only: the working directory is
        // listed, every file is a result whatever it holds.
        {"options echoed, not used",
         {"-s", "hello", "-p", "docs", "-r"},
         {"1 Threads to find", "1 Do recur", "docsRoot Path", "helloSearch pattern", "*.*"},
         {"./a.txt", "./b.md", "./noext"}},
        {"patterns sorted, a file found once for each",
         {"-s", "x", "-f", "*.txt#*.*", "-t", "4"},
         {"4 Threads to find", "0 Do recur", ".Root Path", "xSearch pattern", "*.*", "*.txt"},
         {"./a.txt", "./a.txt", "./b.md", "./noext"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run(selfTest, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = splitLines(r.out);
        ASSERT_GE(lines.size(), c.echo.size()) << r.out;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.echo.size())), c.echo);
        EXPECT_EQ(sorted(std::vector<std::string>(lines.begin() + static_cast<long>(c.echo.size()), lines.end())),
                  c.results);
        EXPECT_EQ(r.out.back(), '\n');
    }
}

// What each program says when it cannot do all that was asked, and that
// help is no failure. On standard error PROGRAM stands for the program's
// name; lines compare in any order.
TEST_F(ProgramsTest, FailuresAreSaidAndEndWithTheirStatus)
{
    const std::string locked = tree.file("docs/locked.txt", "hello\n");
    tree.file("docs/closed/inside.txt", "hello\n");
    tree.file("shut/inside.txt", "hello\n");
    const std::string opaque = tree.dir("opaque");
    tree.file("opaque/a.txt", "hello\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::chmod(tree.path("docs/closed").c_str(), 0), 0);
    ASSERT_EQ(::chmod(tree.path("shut").c_str(), 0), 0);
    // Searchable, not readable: the working directory cannot be listed.
    ASSERT_EQ(::chmod(opaque.c_str(), 0311), 0);

    // Permissions bind only a user without privileges: such cases run as
    // `nobody`, on copies of the programs that user can reach.
    testsupport::UnprivilegedPrograms nobody(tree, VESSRIN_LIBRARY, VESSRIN_LIBRARY_SONAME);
    std::string notTried;
    const auto runAs = [&](const std::string& program, const std::vector<std::string>& args, bool unprivileged,
                           const std::string& cwd = "") -> std::optional<ProcessResult> {
        if (unprivileged)
            return nobody.run(program, args, tree.path(cwd));
        return runProcess(program, args, tree.path(cwd));
    };
    const auto named = [](std::string text, const std::string& name) {
        for (auto at = text.find("PROGRAM"); at != std::string::npos; at = text.find("PROGRAM", at))
            text.replace(at, 7, name);
        return sorted(splitLines(text));
    };

    // A root that cannot be searched: the error line, status 2, no results;
    // the client has written its banner and echo, but no heading. The driver
    // searches its working directory, whatever -p says.
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool unprivileged;
        std::string cwd; // relative to the tree; the driver is tried in it too
        std::string err;
    } roots[] = {
        {"missing",
         {"-s", "hello", "-p", "missing"},
         false,
         "",
         "error: cannot search missing: No such file or directory\n"},
        {"a file", {"-s", "hello", "-p", "a.txt"}, false, "", "error: cannot search a.txt: Not a directory\n"},
        {"empty", {"-s", "hello", "-p", ""}, false, "", "error: cannot search : No such file or directory\n"},
        {"unreadable", {"-s", "hello", "-r", "-p", "shut"}, true, "", "error: cannot search shut: Permission denied\n"},
        {"the working directory, unreadable",
         {"-s", "hello"},
         true,
         "opaque",
         "error: cannot search .: Permission denied\n"},
    };
    for (const auto& c : roots) {
        SCOPED_TRACE(std::string("root ") + c.what);
        // vessrin says it under its own name, and searches a file root.
        std::vector<std::string> programs = {client};
        if (c.args.back() != "a.txt")
            programs.push_back(vessrin);
        if (!c.cwd.empty())
            programs.push_back(selfTest);
        for (const std::string& program : programs) {
            SCOPED_TRACE(program);
            const auto r = runAs(program, c.args, c.unprivileged, c.cwd);
            if (!r) {
                notTried += std::string(" ") + c.what;
                break;
            }
            EXPECT_EQ(r->status, 2);
            EXPECT_EQ(r->err, program == vessrin ? "vessrin: " + c.err.substr(7) : c.err);
            if (program == client) {
                const std::string root = c.args.size() > 2 ? c.args.back() : ".";
                const std::string echoEnd = "Searching....\nTextSearch received root: " + root + "\n";
                EXPECT_EQ(r->out.rfind(banner, 0), 0u) << r->out;
                EXPECT_TRUE(r->out.size() >= echoEnd.size() &&
                            r->out.compare(r->out.size() - echoEnd.size(), echoEnd.size(), echoEnd) == 0)
                    << r->out;
            } else if (program == vessrin) {
                EXPECT_EQ(r->out, "");
            }
        }
    }

    // Places below the root that cannot be read: a line each, every result,
    // status 2 at the end. vessrin's results; the client's after its heading.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } below[] = {
        {"the string read from each file",
         {"-s", "hello", "-r", "-p", "docs", "-t", "3"},
         "docs/readme.md\ndocs/hello.log\ndocs/sub/notes.txt\ndocs/sub/deep/LOUD.MD\n",
         "PROGRAM: docs/closed: Permission denied\nPROGRAM: docs/locked.txt: Permission denied\n"},
        {"the empty string, no file opened",
         {"-s", "", "-r", "-p", "docs", "-f", "*.txt"},
         "docs/other.txt\ndocs/split.txt\ndocs/locked.txt\ndocs/sub/notes.txt\n",
         "PROGRAM: docs/closed: Permission denied\n"},
    };
    for (const auto& c : below) {
        SCOPED_TRACE(c.what);
        for (const std::string& program : {vessrin, client}) {
            SCOPED_TRACE(program);
            const auto r = runAs(program, c.args, true);
            if (!r) {
                notTried += std::string(" ") + c.what;
                break;
            }
            EXPECT_EQ(r->status, 2);
            EXPECT_EQ(sorted(splitLines(r->err)), named(c.err, program == client ? "VessrinClient" : "vessrin"));
            const auto split = splitAtResults(r->out);
            const std::string results = program == client ? (split ? split->results : "no heading") : r->out;
            EXPECT_EQ(sorted(splitLines(results)), sorted(splitLines(c.out)));
        }
    }

    // A thread count below 1 is refused as a malformed value is; help
    // anywhere writes the listing alone, status 0.
    const std::string invalidT = testsupport::programsRefusal("invalid arguments", "t");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out; // after the client's banner
        std::string err;
    } commandLines[] = {
        {"no thread", {"-s", "hello", "-t", "0"}, 1, "", invalidT},
        {"fewer than none", {"-s", "hello", "-t", "-1"}, 1, "", invalidT},
        {"a number read as 0", {"-s", "hello", "-t", "0x10"}, 1, "", invalidT},
        {"help alone", {"-h"}, 0, programsUsage, ""},
        {"long help alone", {"--help"}, 0, programsUsage, ""},
        {"help after the required one", {"-s", "x", "-h"}, 0, programsUsage, ""},
        {"help beside a refused value", {"-t", "0", "--help", "stray"}, 0, programsUsage, ""},
    };
    for (const auto& c : commandLines) {
        SCOPED_TRACE(c.what);
        for (const std::string& program : {client, selfTest}) {
            SCOPED_TRACE(program);
            const auto r = runAs(program, c.args, false);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, c.status);
            EXPECT_EQ(r->out, (program == client ? banner : "") + c.out);
            EXPECT_EQ(r->err, c.err);
        }
    }
    if (!notTried.empty())
        GTEST_SKIP() << "cannot run as an unprivileged user, so not tried:" << notTried;
}

// Both programs link libVessrin, which exports the driver's main: the client
// must still run its own.
TEST_F(ProgramsTest, ClientRunsItsOwnMain)
{
    const ProcessResult r = run(client, {"-s", "hello"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.compare(0, banner.size(), banner), 0) << r.out;
    EXPECT_EQ(r.out.find(" Threads to find\n"), std::string::npos) << r.out;

    const ProcessResult d = run(selfTest, {"-s", "hello"});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out.compare(0, 17, "1 Threads to find"), 0) << d.out;
    EXPECT_EQ(d.out.find("Vessrin Linux Library Demo"), std::string::npos) << d.out;
}

// Output that cannot be written is a failure, not a silent success: the
// results as much as the usage listing.
TEST_F(ProgramsTest, UnwritableOutputIsAnError)
{
    const struct {
        const char* args;
        std::string err;
    } cases[] = {
        {"-s hello", "error: cannot write the results to standard output\n"},
        {"-s hello -h", "error: cannot write the usage to standard output\n"},
        {"--help", "error: cannot write the usage to standard output\n"},
    };
    for (const std::string& program : {client, selfTest})
        for (const auto& c : cases) {
            SCOPED_TRACE(program + " " + c.args);
            const ProcessResult r =
                run("/bin/sh", {"-c", std::string("exec \"$0\" ") + c.args + " >/dev/full", program});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, c.err);
        }
}

// A search that cannot be whole (here: no descriptor left for it) ends
// with one line on standard error and status 2, not with an abort.
TEST_F(ProgramsTest, SearchFailureIsReportedNotAborted)
{
#ifdef VESSRIN_ADDRESS_SANITIZED
    GTEST_SKIP() << "the address build's undefined-behaviour checks open a pipe each, which the limit refuses";
#endif
    for (const std::string& program : {client, selfTest, vessrin}) {
        SCOPED_TRACE(program);
        const ProcessResult o = runProcess(program, {"-s", "hello"}, tree.root(), testsupport::leaveOneDescriptor);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(o.out.find("\nOutputing Searching result:\n"), std::string::npos) << o.out;
        if (program == vessrin) {
            EXPECT_EQ(o.out, "");
        }
        ASSERT_GT(o.err.size(), 10u);
        const std::string prefix = program == vessrin ? "vessrin: " : "error: ";
        EXPECT_EQ(o.err.compare(0, prefix.size(), prefix), 0) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    }
}

// The Linux vessrin's own options, alone and together, on trees that show
// what each is for: a name holding a line feed, letters in mixed case,
// directories to leave out at several depths, a list of patterns too long
// for one argument.
class LinuxProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A line feed in a directory's name: read by lines, the path of the
        // file below would name x/f.txt, which does not hold the text.
        tree.file("x/q\nx/f.txt", "needle\n");
        tree.file("x/f.txt", "nothing\n");
        tree.file("x/a.txt", "a needle\n");

        tree.file("case/lower.txt", "todo\n");
        tree.file("case/upper.txt", "TODO\n");
        tree.file("case/mixed.txt", "a Todo here\n");
        tree.file("case/other.txt", "to do\n");
        tree.file("case/capitals.txt", "CAF\xC3\xA9\n"); // café with its ASCII letters capital
        tree.file("case/accented.txt", "caf\xC3\x89\n"); // É differs from é in the bit of a letter's case

        for (const char* name :
             {"ex/.git/a.txt", "ex/src/.git/deep/a.txt", "ex/src/build/a.txt", "ex/src/Build/a.txt", "ex/src/a.txt",
              "ex/lib/.git", "ex/conf.d/a.txt", "ex/CONF.D/a.txt", "ex/cache.old/a.txt"})
            tree.file(name, "needle\n");

        for (const char* name : {"pf/a.md", "pf/b.c", "pf/notes", "pf/c.txt", "pf/d.log"})
            tree.file(name, "needle\n");
        tree.file("patterns.txt", "*.md\n\n*.c#notes\r\n");
        // Past the 128 KiB the system allows one argument.
        std::string many;
        for (int i = 0; i < 20000; ++i)
            many += "*.e" + std::to_string(100000 + i) + "#";
        tree.file("many.txt", many + "*.txt\n");

        tree.file("mix/q\nx/A.TXT", "NEEDLE\n");
        tree.file("mix/skip/b.txt", "needle\n");
        tree.file("mix/c.txt", "nEEdle\n");
        tree.file("mix/d.txt", "need le\n");
    }

    TempTree tree;
};

TEST_F(LinuxProgramTest, OwnOptions)
{
    const std::string version = "vessrin " VESSRIN_VERSION;
    const std::string notExcluded[] = {"ex/src/Build/a.txt", "ex/src/a.txt", "ex/lib/.git"};
    struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> records; // in any order
        char end;
        int status = 0;
        std::string err = "";
    } const cases[] = {
        {"-0: a NUL ends each path, a line feed in a name stays in it",
         {"-r", "-p", "x", "-s", "needle", "-0"},
         {"x/a.txt", "x/q\nx/f.txt"},
         '\0'},
        {"--null", {"--null", "-r", "-p", "x", "-s", "needle"}, {"x/a.txt", "x/q\nx/f.txt"}, '\0'},
        {"exact without -i", {"-p", "case", "-s", "todo"}, {"case/lower.txt"}, '\n'},
        {"-i: ASCII letters in either case",
         {"-p", "case", "-s", "todo", "-i"},
         {"case/lower.txt", "case/mixed.txt", "case/upper.txt"},
         '\n'},
        {"--ignorecase: bytes above 127 only themselves",
         {"-p", "case", "-s", "caf\xC3\xA9", "--ignorecase"},
         {"case/capitals.txt"},
         '\n'},
        {"-x: excluded names at every depth; a file of that name is searched",
         {"-r", "-p", "ex", "-s", "needle", "-x", ".git#build#*.d#cache.*"},
         {std::begin(notExcluded), std::end(notExcluded)},
         '\n'},
        {"-x: exact names in their case, extensions in any case",
         {"-r", "-p", "ex", "-s", "needle", "--exclude", "build#*.d"},
         {"ex/.git/a.txt", "ex/src/.git/deep/a.txt", "ex/src/Build/a.txt", "ex/src/a.txt", "ex/lib/.git",
          "ex/cache.old/a.txt"},
         '\n'},
        {"-x: the root is searched whatever its name",
         {"-r", "-p", "ex/.git", "-s", "needle", "-x", ".git"},
         {"ex/.git/a.txt"},
         '\n'},
        {"-F: the patterns of a file, by line and by #",
         {"-r", "-p", "pf", "-s", "needle", "-F", "patterns.txt"},
         {"pf/a.md", "pf/b.c", "pf/notes"},
         '\n'},
        {"-F beside -f: both lists",
         {"-p", "pf", "-s", "needle", "-f", "*.log", "--filepatternsfrom", "patterns.txt"},
         {"pf/a.md", "pf/b.c", "pf/d.log", "pf/notes"},
         '\n'},
        {"-F: more patterns than one argument can carry",
         {"-p", "pf", "-s", "needle", "-F", "many.txt"},
         {"pf/c.txt"},
         '\n'},
        {"-F: a file that cannot be read",
         {"-p", "pf", "-s", "needle", "-F", "missing.txt"},
         {},
         '\n',
         2,
         "vessrin: cannot read the file patterns from missing.txt: No such file or directory\n"},
        {"--version", {"--version"}, {version}, '\n'},
        {"-V anywhere, the rest unread", {"-r", "-t", "x", "-V"}, {version}, '\n'},
        {"all together: -r -i -0 -x -t",
         {"-r", "-i", "-0", "-x", "skip", "-t", "3", "-p", "mix", "-s", "Needle"},
         {"mix/c.txt", "mix/q\nx/A.TXT"},
         '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = runProcess(vessrin, c.args, tree.root());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(records(r.out, c.end), sorted(c.records));
    }
}

// -t defaults to the cores the process may run on, as taskset and container
// limits set them, and the listing says so.
TEST_F(LinuxProgramTest, DefaultThreadCountIsTheCoresItMayRunOn)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::string two; // the first two cores the tests may use, or the only one
    int chosen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            two += (chosen++ == 0 ? "" : ",") + std::to_string(cpu);
        }
    const ProcessResult pinned = runProcess("/usr/bin/taskset", {"-c", two, vessrin, "-h"}, tree.root());
    EXPECT_EQ(pinned.out, linuxUsage(chosen));
    const ProcessResult free = runProcess(vessrin, {"-h"}, tree.root());
    EXPECT_EQ(free.out, linuxUsage(coresOfTheTests()));

    // Pinned, it searches with that default.
    const ProcessResult search =
        runProcess("/usr/bin/taskset", {"-c", two, vessrin, "-r", "-p", "x", "-s", "needle"}, tree.root());
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(records(search.out, '\n'), sorted({"x/a.txt", "x/q", "x/f.txt"}));
}

// vessrin's command line as grep and ripgrep users write it: grep's exit
// statuses, a text and roots as plain arguments, bundled flags and "=",
// messages that name the argument, file roots, several roots in order, the
// options of matching lines.
class LinuxCommandLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        tree.file("top.txt", "foo\n");
        tree.file("dash.txt", "--help and -V\n");
        tree.file("src/foo.c", "foo\n");
        tree.file("src/a.txt", "FOO\n");
        tree.file("src/sub/bar.h", "foo\n");
        tree.file("src/drivers/x.c", "foo\n");
        tree.file("src/drivers/deep/y.c", "foo\n");
        tree.file("docs/readme.md", "nothing\n");
    }

    TempTree tree;
};

TEST_F(LinuxCommandLineTest, WhatGrepUsersWrite)
{
    const std::string hint = "vessrin: try 'vessrin --help' for more information\n";
    const auto refused = [&hint](const std::string& why) { return "vessrin: " + why + "\n" + hint; };
    const std::string lower = "src/foo.c\nsrc/sub/bar.h\nsrc/drivers/x.c\nsrc/drivers/deep/y.c\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err = "";
        bool inOrder = false; // else the lines in any order
    } cases[] = {
        // Statuses: 0 found, 1 none, 2 an error, also a refused command line.
        {"found", {"-r", "-s", "foo", "-p", "src"}, 0, lower},
        {"nothing found", {"-r", "-s", "absent", "-p", "."}, 1, ""},
        {"text and root as plain arguments", {"-r", "foo", "src"}, 0, lower},
        {"text alone: the working directory", {"foo"}, 0, "./top.txt\n"},
        {"unknown option", {"-r", "--exclude-dir", "sub", "-s", "x"}, 2, "", refused("unknown option '--exclude-dir'")},
        {"unknown option in a bundle", {"-rz", "foo"}, 2, "", refused("unknown option '-z' in '-rz'")},
        {"not a number", {"-t", "x", "foo"}, 2, "", refused("option '-t' needs a number, got 'x'")},
        {"a number with more after it", {"-rt4x", "foo"}, 2, "", refused("option '-t' needs a number, got '4x'")},
        {"a number after a space", {"-t", " 4", "foo"}, 2, "", refused("option '-t' needs a number, got ' 4'")},
        {"a number beyond an int",
         {"--threadcount=99999999999", "foo"},
         2,
         "",
         refused("option '--threadcount' cannot take '99999999999'")},
        {"below one thread", {"--threadcount=0", "foo"}, 2, "", refused("option '--threadcount' cannot take '0'")},
        {"a value missing", {"foo", "-t"}, 2, "", refused("option '-t' needs a value")},
        {"a flag given a value", {"--dorecur=yes", "foo"}, 2, "", refused("option '--dorecur' takes no value")},
        {"a value twice",
         {"-p", "src", "-p", "docs", "foo"},
         2,
         "",
         refused("option '-p' takes one value, but was given 2")},
        {"no text", {"-r"}, 2, "", refused("no text to search for: vessrin [OPTIONS] TEXT [PATH...]")},
        {"two texts", {"-s", "a", "-e", "b"}, 2, "", refused("one text per search: -s and -e both give one")},
        // A text that starts with a dash, or is an option's name.
        {"-s takes -V as its text", {"-s", "-V", "dash.txt"}, 0, "dash.txt\n"},
        {"-s takes --help as its text", {"-s", "--help", "."}, 0, "./dash.txt\n"},
        {"-e", {"-e", "--help", "."}, 0, "./dash.txt\n"},
        {"-- ends the options", {"--", "-V", "."}, 0, "./dash.txt\n"},
        // Bundles and "=".
        {"-ri", {"-ri", "FOO", "src"}, 0, lower + "src/a.txt\n"},
        {"-rt1: a value at a bundle's end", {"-rt1", "FOO", "src"}, 0, "src/a.txt\n", "", true},
        {"--path=", {"--path=src", "-r", "foo"}, 0, lower},
        {"-x with the slash of completion", {"-r", "foo", "-x", "drivers/", "src"}, 0, "src/foo.c\nsrc/sub/bar.h\n"},
        // Roots: a file as given, whatever -f and -x say; several in order.
        {"a file root", {"foo", "src/foo.c"}, 0, "src/foo.c\n"},
        {"a file root as written", {"-r", "-f", "*.md", "-x", "src", "foo", "./src//foo.c"}, 0, "./src//foo.c\n"},
        {"a file root in another letter case is still searched", {"-i", "FOO", "src/a.txt"}, 0, "src/a.txt\n"},
        {"roots in the order given",
         {"-t", "1", "foo", "top.txt", "src/foo.c", "src/sub"},
         0,
         "top.txt\nsrc/foo.c\nsrc/sub/bar.h\n",
         "",
         true},
        {"-p first, then the plain roots",
         {"-t", "1", "-p", "src/sub", "foo", "top.txt"},
         0,
         "src/sub/bar.h\ntop.txt\n",
         "",
         true},
        {"a root that cannot be searched, the others are",
         {"-t", "1", "foo", "missing", "top.txt"},
         2,
         "top.txt\n",
         "vessrin: cannot search missing: No such file or directory\n",
         true},
        // The lines, their counts, the first of each file.
        {"-rn: a bundle", {"-rn", "FOO", "src", "top.txt"}, 0, "src/a.txt:1:FOO\n"},
        {"-c on a file root", {"-ic", "foo", "src/a.txt"}, 0, "src/a.txt:1\n"},
        {"-m0: no line taken, nothing found", {"-r", "-m0", "foo", "src"}, 1, ""},
        {"-m beyond 64 bits: no limit",
         {"-c", "--max-count=99999999999999999999999", "foo", "top.txt"},
         0,
         "top.txt:1\n"},
        {"-m below 0", {"-n", "-m", "-1", "foo"}, 2, "", refused("option '-m' cannot take '-1'")},
        // -f's '*' that its rules take for a character: said once.
        {"-f '*' selects a file named '*'",
         {"-r", "-f", "*", "foo", "src"},
         1,
         "",
         "vessrin: -f '*' selects only a file of that very name: -f takes '*' only in '*.EXT' and 'NAME.*'; "
         "for a shell glob use -g '*'\n"},
        {"-f 'Makefile*#*config*': one line for both",
         {"-r", "-f", "Makefile*#*config*", "foo", "src"},
         1,
         "",
         "vessrin: -f '*config*' selects only a file of that very name: -f takes '*' only in '*.EXT' and "
         "'NAME.*'; for a shell glob use -g '*config*'\n"},
        {"-f '*.c' says nothing",
         {"-r", "-f", "*.c", "foo", "src"},
         0,
         "src/foo.c\nsrc/drivers/x.c\nsrc/drivers/deep/y.c\n"},
        // Help and version: -h wins wherever it is, -V over any fault.
        {"-h -V", {"-h", "-V"}, 0, linuxUsage(coresOfTheTests())},
        {"-V -h", {"-V", "--help"}, 0, linuxUsage(coresOfTheTests())},
        {"-h beside an unknown option", {"--bogus", "-h"}, 0, linuxUsage(coresOfTheTests())},
        {"-V beside an unknown option", {"--bogus", "-V"}, 0, "vessrin " VESSRIN_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = runProcess(vessrin, c.args, tree.root());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.inOrder)
            EXPECT_EQ(r.out, c.out);
        else
            EXPECT_EQ(records(r.out, '\n'), records(c.out, '\n'));
    }
}

// -g selects by shell glob, as find(1) does with -name (and -path for a glob
// that holds a slash, where '*' stays within one name), on a tree of names
// that users try first; "!" leaves out, and -f's patterns add theirs.
TEST_F(LinuxCommandLineTest, GlobsSelectAsFindDoes)
{
    for (const char* name : {"g/Makefile", "g/Makefile.am", "g/Kconfig", "g/Kconfig.debug", "g/a_test.c", "g/test_a.c",
                             "g/x.h", "g/config.h", "g/myconfig", "g/.config", "g/star*", "g/b.C", "g/sub/c.c",
                             "g/sub/test_b.c", "g/drivers/Makefile", "g/drivers/net/e.c", "g/drivers/net/Kconfig"})
        tree.file(name, "needle\n");
    const struct {
        std::vector<std::string> options; // before the text and the root
        std::vector<std::string> find;    // find's test for the same files
    } cases[] = {
        {{"-g", "*"}, {"-name", "*"}},
        {{"-g", "Makefile*"}, {"-name", "Makefile*"}},
        {{"-g", "*config*"}, {"-name", "*config*"}},
        {{"-g", "*_test.c"}, {"-name", "*_test.c"}},
        {{"--glob", "test_*.c"}, {"-name", "test_*.c"}},
        {{"--glob=Kconfig.*"}, {"-name", "Kconfig.*"}},
        {{"-g", "*.[ch]"}, {"-name", "*.[ch]"}},
        {{"-g", "[!a-z]*"}, {"-name", "[!a-z]*"}},
        {{"-g", "?.[[:upper:]]"}, {"-name", "?.[[:upper:]]"}},
        {{"-g", "star\\*"}, {"-name", "star\\*"}},
        {{"-g", "*.h", "-g", "Makefile"}, {"(", "-name", "*.h", "-o", "-name", "Makefile", ")"}},
        {{"-g", "!*.c", "-g", "!Makefile*"}, {"!", "-name", "*.c", "!", "-name", "Makefile*"}},
        {{"-g", "*.c", "-g", "!test_*"}, {"-name", "*.c", "!", "-name", "test_*"}},
        {{"-g", "drivers/net/*"}, {"-path", "g/drivers/net/*"}},
        {{"-g", "*/net/*.c"}, {"-path", "g/*/net/*.c"}},
        {{"-g", "drivers/*"}, {"-path", "g/drivers/*", "!", "-path", "g/drivers/*/*"}},
        {{"-f", "*.h", "-g", "Makefile"}, {"(", "-iname", "*.h", "-o", "-name", "Makefile", ")"}},
        {{"-f", "*.c#x.*", "-g", "!test_*"}, {"(", "-iname", "*.c", "-o", "-name", "x.*", ")", "!", "-name", "test_*"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-r", "needle", "g"});
        std::vector<std::string> findArgs = {"g", "-type", "f"};
        findArgs.insert(findArgs.end(), c.find.begin(), c.find.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult fromFind = runProcess("/usr/bin/find", findArgs, tree.root());
        ASSERT_EQ(fromFind.status, 0) << fromFind.err;
        const ProcessResult r = runProcess(vessrin, args, tree.root());
        EXPECT_EQ(r.status, fromFind.out.empty() ? 1 : 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(records(r.out, '\n'), records(fromFind.out, '\n'));
    }
}

// Output that cannot be written is status 2 and said, for the results, the
// listing and the version alike; a search that finds nothing writes nothing.
TEST_F(LinuxCommandLineTest, UnwritableOutputIsAnError)
{
    const struct {
        const char* args;
        int status;
        std::string err;
    } cases[] = {
        {"foo", 2, "vessrin: cannot write the results to standard output: No space left on device\n"},
        {"-r foo src", 2, "vessrin: cannot write the results to standard output: No space left on device\n"},
        {"-h", 2, "vessrin: cannot write the usage to standard output\n"},
        {"-V", 2, "vessrin: cannot write the version to standard output\n"},
        {"absent", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ProcessResult r =
            runProcess("/bin/sh", {"-c", std::string("exec \"$0\" ") + c.args + " >/dev/full", vessrin}, tree.root());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// Whichever allocation fails, while the command line is read or later, the
// program says so and ends with status 2: never an abort, never a value
// taken for invalid.
TEST_F(LinuxCommandLineTest, ShortageOfMemoryIsSaid)
{
#if defined(VESSRIN_ADDRESS_SANITIZED) || defined(VESSRIN_TSAN)
    GTEST_SKIP() << "a sanitizer's operator new cannot be replaced by a preloaded one";
#endif
    const std::vector<std::string> args = {"-ri", "--path=src", "-x", "drivers/", "-t", "2", "absent", "docs"};
    int failed = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const ProcessResult r = runProcess(vessrin, args, tree.root(), [n] {
            ::setenv("VESSRIN_FAILING_ALLOCATION", std::to_string(n).c_str(), 1);
            ::setenv("LD_PRELOAD", VESSRIN_FAILING_ALLOCATION, 1);
        });
        EXPECT_EQ(r.out, "");
        if (r.status == 1 && r.err.empty())
            break; // every allocation made succeeded
        EXPECT_EQ(r.status, 2);
        // Once the search runs, also while doing what.
        static const std::set<std::string> said = {
            "vessrin: out of memory\n",
            "vessrin: out of memory while starting the search\n",
            "vessrin: out of memory while listing the directories\n",
            "vessrin: out of memory while scanning the files\n",
            "vessrin: out of memory while handing on the results\n",
        };
        EXPECT_EQ(said.count(r.err), 1u) << r.err;
        ++failed;
        ASSERT_LT(n, 100000) << "the run never ends without a failure";
    }
    // The parse alone makes dozens.
    EXPECT_GT(failed, 20);
}

} // namespace
