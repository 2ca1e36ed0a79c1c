// The Windows program `vessrin` run as a user runs it. The program comes from
// the environment: VESSRIN_PROGRAM (the executable), VESSRIN_PROGRAM_RUNNER
// (optional, such as the path of wine), VESSRIN_PROGRAM_LINE_END (the line
// end its output uses, "\n" unless said otherwise) and, with a runner,
// VESSRIN_WIN32_HELPER (win32-helper.exe, another Windows program that the
// tests run beside it).

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESSRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESSRIN_SANITIZED 1
#endif
#endif
#ifndef VESSRIN_SANITIZED
#define VESSRIN_SANITIZED 0
#endif

using testsupport::sorted;

namespace {

std::string environment(const char* name, const std::string& otherwise = "")
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : otherwise;
}

bool localeIsThere(const char* name)
{
    const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
    if (locale == nullptr)
        return false;
    freelocale(locale);
    return true;
}

struct Outcome {
    int status;
    std::vector<std::string> lines; // standard output, line by line
    std::string out;
    std::string err;
};

// A program that runs while the test reads its standard output as it
// comes, and writes to its standard input; its standard error goes to a
// file, read at the end. Killed if the test leaves before it ends.
class Started {
public:
    Started(const std::vector<std::string>& argv, const std::string& cwd, const std::string& locale)
    {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        const std::string errPath = capture_.path("err");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("cannot fork");
        if (pid_ == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            if (!locale.empty())
                ::setenv("LC_ALL", locale.c_str(), 1);
            std::vector<char*> args;
            for (const auto& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~Started()
    {
        closeInput();
        if (pid_ > 0 && status_ < -1) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(out_);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // The output up to and with the next "\n"; none at its end.
    std::optional<std::string> readLine()
    {
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1) {
            line += c;
            if (c == '\n')
                return line;
        }
        return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    std::string readRest()
    {
        std::string rest;
        char buffer[65536];
        for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;)
            rest.append(buffer, static_cast<size_t>(got));
        return rest;
    }
    void closeInput()
    {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }
    void signal(int number) { ::kill(pid_, number); }
    // The exit status, or -1 when it did not exit normally.
    int wait()
    {
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_;
    }
    std::string err() const { return testsupport::readFile(capture_.path("err")); }

private:
    testsupport::TempTree capture_;
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int status_ = -2; // not waited for yet
};

class WindowsProgram : public testing::Test {
protected:
    void SetUp() override
    {
        program_ = environment("VESSRIN_PROGRAM");
        runner_ = environment("VESSRIN_PROGRAM_RUNNER");
        lineEnd_ = environment("VESSRIN_PROGRAM_LINE_END", "\n");
        ASSERT_FALSE(program_.empty()) << "VESSRIN_PROGRAM names no program";
        // The program runs in the tree: a relative name would not be found there.
        char* absolute = realpath(program_.c_str(), nullptr);
        ASSERT_NE(absolute, nullptr) << program_;
        program_ = absolute;
        std::free(absolute);

        tree_.file("a.txt", "say hello\n");
        tree_.file("b.md", "nothing here\n");
        tree_.file("c", "hello without an extension\n");
        tree_.file("docs/notes.md", "first\nhello there\n");
        tree_.file("docs/readme", "hello, but no pattern selects me\n");
        tree_.file("docs/sub/notes.txt", "hello");
        tree_.file("docs/sub/other.txt", "good bye\n");
        tree_.file("docs/sub/deeper/last.txt", "and hello again\n");
    }

    bool underRunner() const { return !runner_.empty(); }

    // How a Windows program names `relative` below the tree: Wine shows the
    // Linux root as drive Z:.
    std::string windowsPath(const std::string& relative) const
    {
        std::string path = tree_.path(relative);
        if (!underRunner())
            return path;
        std::replace(path.begin(), path.end(), '/', '\\');
        return "Z:" + path;
    }

    // The command line that runs `program` (the program under test unless
    // said otherwise) with `args`, through the runner if there is one.
    std::vector<std::string> commandLine(const std::vector<std::string>& args, const std::string& program = "") const
    {
        std::vector<std::string> all;
        if (underRunner())
            all.push_back(runner_);
        all.push_back(program.empty() ? program_ : program);
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // The helper Windows program, which only runs under the runner.
    std::string helper() const
    {
        const std::string helper = environment("VESSRIN_WIN32_HELPER");
        if (helper.empty())
            ADD_FAILURE() << "VESSRIN_WIN32_HELPER names no helper program";
        return helper;
    }

    // What the helper answers to `args`, a line each.
    std::vector<std::string> askHelper(const std::vector<std::string>& args)
    {
        const auto all = commandLine(args, helper());
        const auto result = testsupport::runProcess(all[0], {all.begin() + 1, all.end()}, tree_.root());
        return testsupport::splitLines(result.out);
    }

    // Standard output line by line, each ended as the program ends it.
    std::vector<std::string> linesOf(const std::string& out) const
    {
        std::vector<std::string> lines;
        for (size_t begin = 0; begin < out.size();) {
            const size_t end = out.find(lineEnd_, begin);
            if (end == std::string::npos) {
                ADD_FAILURE() << "output does not end with a line end: " << out;
                break;
            }
            lines.push_back(out.substr(begin, end - begin));
            begin = end + lineEnd_.size();
        }
        return lines;
    }

    // Runs a search of `root` with one worker and does each of the `moves`
    // (from, to, from, to...) with another program while the search is held
    // still, from its first result on: the search then gives `expected`
    // (sorted) whole, or fails and says so, never a part of it as if that
    // were all.
    void expectTheTreeItBeganIn(const std::string& root, const std::vector<std::string>& moves,
                                const std::vector<std::string>& expected)
    {
        Started search(commandLine({"-s", "hello", "-r", "-t", "1", "-p", root}), tree_.root(), locale_);
        const auto first = search.readLine();
        ASSERT_TRUE(first) << search.err();
        search.signal(SIGSTOP);
        std::vector<std::string> said;
        if (underRunner()) {
            std::vector<std::string> args = {"move"};
            for (const auto& path : moves)
                args.push_back(windowsPath(path));
            said = askHelper(args);
        } else {
            for (size_t i = 0; i + 1 < moves.size(); i += 2)
                said.push_back(::rename(tree_.path(moves[i]).c_str(), tree_.path(moves[i + 1]).c_str()) == 0
                                   ? "moved"
                                   : "refused");
        }
        search.signal(SIGCONT);
        const std::vector<std::string> lines = linesOf(*first + search.readRest());
        const int status = search.wait();
        SCOPED_TRACE(testing::PrintToString(said));
        if (status == 0) {
            EXPECT_EQ(sorted(lines), expected);
            EXPECT_EQ(search.err(), "");
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_NE(search.err(), "");
            for (const auto& line : lines)
                EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), line)) << line;
        }
    }

    // Each line of `text` as the program ends it on its console.
    std::string ended(const std::string& text) const
    {
        std::string lines;
        for (const auto& line : testsupport::splitLines(text))
            lines += line + lineEnd_;
        return lines;
    }

    // Under Wine, the test's runs get the code page of `locale`, and the
    // test is skipped when that locale is not there: Wine reads Linux names
    // in the locale's character set, and only a locale that is there gives it
    // the UTF-8 they are written in. The native build has no code page.
    void useLocale(const char* locale)
    {
        if (!underRunner())
            return;
        if (!localeIsThere(locale))
            GTEST_SKIP() << "the locale " << locale << " is not there (scripts/test-all.sh generates it)";
        locale_ = locale;
    }

    Outcome run(const std::vector<std::string>& args)
    {
        // A program that hangs (on a device, say) fails its test instead of
        // holding the run: status 124.
        std::vector<std::string> all = {"-k", "10", "120"};
        if (underRunner())
            all.push_back(runner_);
        all.push_back(program_);
        all.insert(all.end(), args.begin(), args.end());
        const std::string locale = locale_;
        const auto result = testsupport::runProcess("/usr/bin/timeout", all, tree_.root(), [&locale] {
            if (!locale.empty())
                setenv("LC_ALL", locale.c_str(), 1);
        });
        // Every line of the output ends with the program's line end.
        return Outcome{result.status, linesOf(result.out), result.out, result.err};
    }

    testsupport::TempTree tree_;
    std::string program_;
    std::string runner_;
    std::string lineEnd_;
    std::string locale_; // LC_ALL of the program's runs; "" keeps the tests' own
};

// Code page 1252, as in Western Europe.
class WindowsProgramAt1252 : public WindowsProgram {
protected:
    void SetUp() override
    {
        WindowsProgram::SetUp();
        useLocale("en_US.UTF-8");
    }
};

// Code page 932, Japanese: two bytes for most characters.
class WindowsProgramAt932 : public WindowsProgram {
protected:
    void SetUp() override
    {
        WindowsProgram::SetUp();
        if (!underRunner())
            GTEST_SKIP() << "the native build has no code page: names are their bytes";
        useLocale("ja_JP.UTF-8");
    }
};

TEST_F(WindowsProgram, SearchStringAloneSearchesTheWorkingDirectory)
{
    const Outcome r = run({"-s", "hello"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(r.lines), (std::vector<std::string>{".\\a.txt", ".\\c"}));
}

TEST_F(WindowsProgram, TwoPatternsRecursiveWithFourThreads)
{
    const Outcome r = run({"-s", "hello", "-f", "*.txt#*.md", "-r", "-p", "docs", "-t", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(r.lines),
              (std::vector<std::string>{"docs\\notes.md", "docs\\sub\\deeper\\last.txt", "docs\\sub\\notes.txt"}));
}

TEST_F(WindowsProgram, OneThreadListsDepthFirstPatternByPattern)
{
    const Outcome r = run({"-s", "hello", "-f", "*.txt#*.md", "-r", "-p", "docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    // '*.md' sorts before '*.txt': the root's .md file, then the tree's .txt files.
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"docs\\notes.md", "docs\\sub\\notes.txt", "docs\\sub\\deeper\\last.txt"}));
}

TEST_F(WindowsProgram, NothingFoundWritesNothing)
{
    const Outcome r = run({"-s", "not in any file", "-r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// A root it cannot search and a thread count below 1 are said, not passed
// off as "nothing found"; help is no failure.
TEST_F(WindowsProgram, FailuresAreSaidAndEndWithTheirStatus)
{
    const std::string invalidT = testsupport::programsRefusal("invalid arguments", "t");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        bool listing; // the usage listing on standard output
        std::string err;
    } cases[] = {
        {"missing root",
         {"-s", "hello", "-p", "missing"},
         2,
         false,
         "error: cannot search missing: No such file or directory\n"},
        {"empty root", {"-s", "hello", "-p", ""}, 2, false, "error: cannot search : No such file or directory\n"},
        {"no thread", {"-s", "hello", "-t", "0"}, 1, false, invalidT},
        {"fewer than none", {"-s", "hello", "-t", "-1"}, 1, false, invalidT},
        {"help alone", {"-h"}, 0, true, ""},
        {"help after the required one", {"-s", "x", "--help"}, 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, ended(c.err));
        EXPECT_EQ(r.out, c.listing ? ended(testsupport::programsUsage) : "");
    }
}

// What cannot be read below the root: a line each, every result, status 2.
TEST_F(WindowsProgram, PlacesItCannotReadAreSaid)
{
    if (underRunner())
        GTEST_SKIP() << "Wine runs only for the user who owns its prefix: the case runs on the native build";
    ASSERT_EQ(::chmod(tree_.file("docs/sub/locked.txt", "hello\n").c_str(), 0), 0);
    tree_.file("docs/closed/inside.txt", "hello\n");
    ASSERT_EQ(::chmod(tree_.path("docs/closed").c_str(), 0), 0);
    testsupport::UnprivilegedPrograms nobody(tree_);
    const auto r =
        nobody.run(program_, {"-s", "hello", "-f", "*.txt#*.md", "-r", "-p", "docs", "-t", "2"}, tree_.root());
    if (!r)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(r->status, 2);
    EXPECT_EQ(sorted(testsupport::splitLines(r->out)),
              (std::vector<std::string>{"docs\\notes.md", "docs\\sub\\deeper\\last.txt", "docs\\sub\\notes.txt"}));
    EXPECT_EQ(sorted(testsupport::splitLines(r->err)),
              (std::vector<std::string>{"vessrin: docs\\closed: Permission denied",
                                        "vessrin: docs\\sub\\locked.txt: Permission denied"}));
}

TEST_F(WindowsProgram, MissingSearchStringIsRefused)
{
    const Outcome r = run({"-p", "docs", "-r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("The parameter s is required."), std::string::npos) << r.err;
}

TEST_F(WindowsProgram, FileMatchingTwoPatternsIsWrittenTwice)
{
    const Outcome r = run({"-s", "hello", "-f", "*.txt#a.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, (std::vector<std::string>{".\\a.txt", ".\\a.txt"}));
}

TEST_F(WindowsProgram, EmptySearchStringFindsEveryReadableFile)
{
    const Outcome r = run({"-s", "", "-f", "*.md"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(r.lines), (std::vector<std::string>{".\\b.md"}));
}

TEST_F(WindowsProgram, LinkBackUpTheTreeIsNotDescended)
{
    tree_.symlink(tree_.path("docs"), "docs/sub/up");
    const Outcome r = run({"-s", "hello", "-f", "*.txt", "-r", "-p", "docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(r.lines), (std::vector<std::string>{"docs\\sub\\deeper\\last.txt", "docs\\sub\\notes.txt"}));
}

TEST_F(WindowsProgram, SameResultsAsTheLinuxClient)
{
    const std::string client = environment("VESSRIN_CLIENT");
    if (client.empty())
        GTEST_SKIP() << "VESSRIN_CLIENT names no demo client";
    tree_.file("docs/B.TXT", "HELLO hello\n");
    tree_.file("docs/.hidden.txt", "hello\n");
    tree_.file("docs/c.txt.bak", "hello\n");
    tree_.file("docs/sub.txt/inside.md", "hello\n");
    tree_.file("docs/.git/config.txt", "hello\n");
    // Patterns that mean the same under the find functions' rules and the Linux ones.
    for (const char* pattern : {"*.*", "*.txt", "*.txt#*.md"}) {
        SCOPED_TRACE(pattern);
        const std::vector<std::string> args = {"-s", "hello", "-r", "-p", "docs", "-f", pattern, "-t", "3"};
        const auto fromClient = testsupport::runProcess(client, args, tree_.root());
        ASSERT_EQ(fromClient.status, 0) << fromClient.err;
        const auto split = testsupport::splitAtResults(fromClient.out);
        ASSERT_TRUE(split) << fromClient.out;
        std::vector<std::string> expected = testsupport::splitLines(split->results);
        for (auto& line : expected)
            std::replace(line.begin(), line.end(), '/', '\\');

        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sorted(r.lines), sorted(expected));
    }
}

// A name is one path component: joined to its directory, it never leads
// elsewhere. Linux names may hold a backslash, a '*' or a '?'; no Windows
// name can (and Wine hands such names back as they are).
TEST_F(WindowsProgram, NamesHoldingSeparatorsOrWildcardsAreNotReported)
{
    tree_.file("r/s/in.txt", "hello\n");
    tree_.file("outside/canary.txt", "hello from outside\n");
    tree_.file("outside2/secret.txt", "hello from outside\n");
    tree_.file("r/s/..\\..\\outside\\canary.txt", "not read\n");
    tree_.dir("r/s/..\\..\\outside2");
    tree_.file("r/s/a*b.txt", "hello\n");
    tree_.file("r/s/a?b.txt", "hello\n");
    const Outcome r = run({"-s", "hello", "-r", "-p", "r\\s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, (std::vector<std::string>{"r\\s\\in.txt"}));
}

// A name outside the code page is never read under a name it does not have;
// the search says it could not read it.
TEST_F(WindowsProgramAt1252, LookAlikeSeparatorsAndNamesOutsideTheCodePageAreNotReadButSaid)
{
    if (!underRunner())
        GTEST_SKIP() << "the native build hands names back as their bytes, never converted";
    // U+FF3C, a fullwidth backslash: best fit makes it a separator.
    tree_.file("b/in.txt", "hello\n");
    tree_.file("outside.txt", "hello from outside\n");
    tree_.dir("b/..\uFF3C..");
    tree_.file("b/..\uFF3C..\uFF3Coutside.txt", "not read\n");
    // U+FF41, a fullwidth 'a': best fit would read 'a.txt' under its name.
    tree_.file("b/\uFF41.txt", "hello\n");
    tree_.file("b/a.txt", "hello\n");
    // Outside the code page: the narrow functions would make it '??.txt'.
    tree_.file("b/\u65E5\u672C.txt", "hello\n");
    tree_.file("b/\u65E5\u672C.md", "hello\n");
    // In the code page: listed and read.
    tree_.file("b/caf\u00E9.txt", "hello\n");
    const Outcome r = run({"-s", "hello", "-r", "-p", "b", "-f", "*.txt"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(sorted(r.lines), (std::vector<std::string>{"b\\a.txt", "b\\caf\xE9.txt", "b\\in.txt"}));
    // Each as the code page shows it, "?" for what it lacks; no pattern
    // selects the .md file.
    std::vector<std::string> said;
    for (const auto& line : testsupport::splitLines(r.err)) {
        const auto end = line.rfind(": ");
        if (line.rfind("vessrin: ", 0) == 0 && end != std::string::npos)
            said.push_back(line.substr(9, end - 9));
    }
    EXPECT_EQ(sorted(said), (std::vector<std::string>{"b\\..?..", "b\\..?..?outside.txt", "b\\?.txt", "b\\??.txt"}))
        << r.err;
}

TEST_F(WindowsProgramAt1252, DeviceNamesAreNeverOpened)
{
    if (!underRunner())
        GTEST_SKIP() << "device names are plain files on Linux";
    tree_.file("dev/normal.txt", "hello\n");
    for (const char* name :
         {"aux.txt", "\uFF21\uFF35\uFF38.txt", "COM1", "CON", "con.txt", "nul.txt", "Nul .txt", "lpt1.log", "prn"})
        tree_.file(std::string("dev/") + name, "hello\n");
    const Outcome r = run({"-s", "hello", "-p", "dev"});
    EXPECT_EQ(r.lines, (std::vector<std::string>{"dev\\normal.txt"}));
    // The devices are left out by design, silently; the fullwidth look-alike
    // lies outside the code page and is said.
    EXPECT_EQ(r.status, 2) << r.err;
    const auto said = testsupport::splitLines(r.err);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_EQ(said[0].rfind("vessrin: dev\\???.txt: ", 0), 0u) << r.err;
}

TEST_F(WindowsProgram, ManyWorkersEndCleanlyEveryTime)
{
    for (int i = 0; i < 1000; ++i)
        tree_.file("many/f" + std::to_string(i) + ".txt", "a line with hello\n");
    for (int run_ = 0; run_ < 30; ++run_) {
        SCOPED_TRACE("run " + std::to_string(run_));
        const Outcome r = run({"-s", "hello", "-p", "many", "-t", "64"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1000u);
    }
}

// A file is searched to its end, past a Ctrl-Z; on Windows a CR right before
// a LF stays out of the line, as text mode gives it; the native build reads
// the bytes as they are.
TEST_F(WindowsProgram, FilesAreReadToTheirEndWithTextModeLineEnds)
{
    const std::string block(64 * 1024 - 1, 'x');
    const struct {
        const char* what;
        std::string content;
        std::string text;
        bool onWindows;
        bool native;
    } cases[] = {
        {"text after a Ctrl-Z", std::string(600, 'a') + "\x1a" + "more\nthe needle\n", "needle", true, true},
        {"CR before LF", "ab\r\ncd\n", "ab\r", false, true},
        {"CR before LF across blocks", block + "\r\nnext", "x\r", false, true},
        {"lone CR", "ef\rgh\n", "f\rg", true, true},
        {"lone CR ending a block", block + "\rz", "x\rz", true, true},
        {"CR CR LF keeps the first", "cd\r\r\n", "cd\r", true, true},
        {"CR CR LF drops the second", "cd\r\r\n", "cd\r\r", false, true},
        {"CR at the end of the file", "cd\r", "cd\r", true, true},
        {"text after CR LF", "ab\r\ncd\r\n", "cd", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree_.file("crlf/file.txt", c.content);
        const Outcome r = run({"-s", c.text, "-p", "crlf"});
        EXPECT_EQ(r.status, 0) << r.err;
        const bool expected = underRunner() ? c.onWindows : c.native;
        EXPECT_EQ(r.lines, expected ? std::vector<std::string>{"crlf\\file.txt"} : std::vector<std::string>{});
    }
}

TEST_F(WindowsProgram, PatternWithASeparatorSelectsNothing)
{
    tree_.file("top.txt", "hello\n");
    tree_.file("sub/top.txt", "nothing\n");
    tree_.file("sub/own.txt", "hello\n");
    const struct {
        const char* patterns;
        std::vector<std::string> expected;
    } cases[] = {
        {"sub\\*.txt", {}},
        {"sub/*.txt", {}},
        {"sub\\top.txt", {}},
        {"*.txt#sub\\*.*", {".\\a.txt", ".\\top.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patterns);
        const Outcome r = run({"-s", "hello", "-f", c.patterns});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sorted(r.lines), c.expected);
    }
}

TEST_F(WindowsProgram, RootEndingInASeparatorGetsNoSecondOne)
{
    std::vector<std::string> roots = {"docs\\", "docs/"};
    if (underRunner()) {
        // Wine shows the Linux root as drive Z:. With "\\?\" nothing folds a doubled separator.
        std::string windowsPath = "Z:" + tree_.path("docs");
        std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
        roots.push_back(windowsPath + "\\");
        roots.push_back("\\\\?\\" + windowsPath + "\\");
    }
    for (const auto& root : roots) {
        SCOPED_TRACE(root);
        const Outcome r = run({"-s", "hello", "-f", "*.md", "-r", "-p", root});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines, (std::vector<std::string>{root + "notes.md"}));
    }
}

TEST_F(WindowsProgram, ArgumentsAreTakenOnlyWhenTheyConvertExactly)
{
    if (!underRunner())
        GTEST_SKIP() << "the native build takes its arguments as the bytes they are";
    tree_.file("marks.txt", "?? and \"TOPSECRET\" and TOPSECRET\n");
    tree_.file("cafe.txt", "caf\xE9 au lait\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> found; // empty: refused
    } cases[] = {
        {"outside the code page", {"-s", "\u65E5\u672C"}, {}},
        {"fullwidth look-alikes", {"-s", "\uFF48\uFF45\uFF4C\uFF4C\uFF4F"}, {}},
        {"fullwidth quotes", {"-s", "\uFF02TOPSECRET\uFF02", "-p", "\uFF02.\uFF02"}, {}},
        {"a fullwidth quote in the root", {"-s", "hello", "-p", "\uFF02"}, {}},
        {"in the code page", {"-s", "caf\u00E9"}, {".\\cafe.txt"}},
        {"plain", {"-s", "TOPSECRET"}, {".\\marks.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        if (c.found.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            const auto lines = testsupport::splitLines(r.err);
            ASSERT_EQ(lines.size(), 1u) << r.err;
            EXPECT_NE(lines[0].find("cannot represent"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.lines, c.found);
        }
    }
}

// Windows drops a trailing dot or space from a name it is given, so that
// 'z.' and 'z ' would read 'z', and 'e.' would list 'e'; such names exist on
// volumes shared with other systems.
TEST_F(WindowsProgramAt1252, NamesEndingInADotOrASpaceAreReadAsListed)
{
    tree_.file("t/z", "hello\n");
    tree_.file("t/z ", "nothing\n");
    tree_.file("t/z.", "nothing\n");
    tree_.file("t/y ", "hello\n");
    tree_.file("t/y", "nothing\n");
    tree_.file("t/e/only_in_e.txt", "hello\n");
    tree_.file("t/e./only_in_e_dot.txt", "hello\n");
    tree_.file("t/e. /x. ", "hello\n");
    const Outcome r = run({"-s", "hello", "-r", "-p", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(r.lines), (std::vector<std::string>{"t\\e. \\x. ", "t\\e.\\only_in_e_dot.txt",
                                                         "t\\e\\only_in_e.txt", "t\\y ", "t\\z"}));
}

TEST_F(WindowsProgramAt1252, PathsLongerThanTheNarrowLimitAreRead)
{
    std::string deep = "long";
    while (deep.size() < 400)
        deep += "/a_directory_name_of_forty_characters_ab";
    tree_.file(deep + "/deep.txt", "hello\n");
    tree_.file(deep + "/other.txt", "nothing\n");
    std::string expected = deep + "\\deep.txt";
    std::replace(expected.begin(), expected.end(), '/', '\\');
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const Outcome r = run({"-s", "hello", "-r", "-p", "long", "-t", threads});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines, std::vector<std::string>{expected});
    }
}

// In code page 932 many characters have a backslash's byte, 0x5C, second:
// 表 is 95 5C, ソ 83 5C, 能 94 5C, 予 97 5C. Names and patterns are read by
// characters, and so is a root's last one.
TEST_F(WindowsProgramAt932, DoubleByteNamesWhoseSecondByteIsABackslashAreRead)
{
    for (const char* name : {"\u8868.txt", "\u30BD\u30D5\u30C8.txt", "\u80FD\u529B.txt", "\u65E5\u672C.txt",
                             "\u8868\u793A/in.txt", "\u4E88/x.txt", "r/\u8868/in.txt"})
        tree_.file(std::string("j/") + name, "hello\n");
    // The program's output is in the code page.
    const std::string hyou = "\x95\x5C";
    const std::string soft = "\x83\x5C\x83\x74\x83\x67";
    const std::string nouryoku = "\x94\x5C\x97\xCD";
    const std::string nihon = "\x93\xFA\x96\x7B";
    const std::string hyouji = hyou + "\x8E\xA6";
    const std::string yo = "\x97\x5C";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } cases[] = {
        {"a tree",
         {"-s", "hello", "-r", "-p", "j"},
         {"j\\" + hyou + ".txt", "j\\" + hyouji + "\\in.txt", "j\\" + nouryoku + ".txt", "j\\" + nihon + ".txt",
          "j\\" + soft + ".txt", "j\\" + yo + "\\x.txt", "j\\r\\" + hyou + "\\in.txt"}},
        {"a root that ends in one", {"-s", "hello", "-p", "j\\r\\\u8868"}, {"j\\r\\" + hyou + "\\in.txt"}},
        {"a pattern that holds one", {"-s", "hello", "-p", "j", "-f", "\u8868*"}, {"j\\" + hyou + ".txt"}},
        {"'?' for one character", {"-s", "hello", "-p", "j", "-f", "?.txt"}, {"j\\" + hyou + ".txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sorted(r.lines), sorted(c.expected));
    }
}

// The find functions match a pattern against each file's 8.3 short name
// too; the patterns here select by the long name alone, as they read.
TEST_F(WindowsProgramAt1252, PatternsSelectByTheLongNameAlone)
{
    for (const char* name : {"page.html", "old.txt_bak", "data.text", "plain.txt", "Notes.TXT", "noext"})
        tree_.file(std::string("n/") + name, "hello\n");
    const struct {
        const char* patterns;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.htm", {}},
        {"*.tex", {}},
        {"*~*", {}},
        {"*.txt", {"n\\Notes.TXT", "n\\plain.txt"}},
        {"*.HTML#p?ge.*#noext", {"n\\noext", "n\\page.html", "n\\page.html"}},
        {"*", {"n\\Notes.TXT", "n\\data.text", "n\\noext", "n\\old.txt_bak", "n\\page.html", "n\\plain.txt"}},
        {"*.*", {"n\\Notes.TXT", "n\\data.text", "n\\noext", "n\\old.txt_bak", "n\\page.html", "n\\plain.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patterns);
        const Outcome r = run({"-s", "hello", "-p", "n", "-f", c.patterns});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sorted(r.lines), c.expected);
    }
}

// Every file found at every thread count, or a failure that says so: the
// system may run short of threads, handles or memory at thousands of
// workers, and no file may then pass for one without the text.
TEST_F(WindowsProgramAt1252, FiftyThousandFilesCountedExactlyAtAnyThreadCount)
{
    std::vector<std::string> expected;
    for (int d = 0; d < 50; ++d)
        for (int f = 0; f < 1000; ++f) {
            const std::string directory = "d" + std::to_string(d);
            const std::string name = "f" + std::to_string(f) + ".txt";
            const bool holds = f % 3 == 0;
            tree_.file("fifty/" + directory + "/" + name, holds ? "a line with hello\n" : "nothing\n");
            if (holds)
                expected.push_back("fifty\\" + directory + "\\" + name);
        }
    std::sort(expected.begin(), expected.end());
    for (const char* threads : {"1", "8", "64", "5000"}) {
        SCOPED_TRACE(threads);
        const Outcome r = run({"-s", "hello", "-r", "-p", "fifty", "-t", threads});
        if (r.status == 2 && std::string(threads) == "5000") {
            // Wine may say first what it ran short of.
            const auto lines = testsupport::splitLines(r.err);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("error: ", 0) == 0;
            })) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), expected.size());
        EXPECT_EQ(sorted(r.lines), expected);
    }
}

TEST_F(WindowsProgram, LinkToAFileOutsideIsNotRead)
{
    if (underRunner())
        GTEST_SKIP() << "Wine shows a Linux link as the file it leads to";
    tree_.file("outside/secret.txt", "hello from outside\n");
    tree_.symlink(tree_.path("outside/secret.txt"), "docs/secret.txt");
    const Outcome r = run({"-s", "hello", "-f", "*.txt", "-p", "docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{});
}

TEST_F(WindowsProgram, PipeAmongTheFilesIsNotOpened)
{
    if (underRunner())
        GTEST_SKIP() << "pipes belong to the native build's own Win32 layer";
    ASSERT_EQ(mkfifo(tree_.path("docs/pipe.txt").c_str(), 0644), 0);
    const Outcome r = run({"-s", "", "-f", "*.txt", "-p", "docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.lines.empty());
}

TEST_F(WindowsProgram, ExceptionFromTheSearchEndsWithAMessage)
{
    if (underRunner() || VESSRIN_SANITIZED)
        GTEST_SKIP() << "needs the native, unsanitized program";
    // No descriptor left for the search: its answer cannot be whole.
    const auto result =
        testsupport::runProcess(program_, {"-s", "hello"}, tree_.root(), testsupport::leaveOneDescriptor);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
}

// Another program renames the root while the search runs, or moves another
// tree in under its name: the search gives the tree it began in, whole, or
// fails and says so; never a part of it as if that were all. The search is
// held still from its first result until the moves are done.
TEST_F(WindowsProgram, RootRenamedOrReplacedDuringTheSearchGivesTheTreeItBeganIn)
{
    const struct {
        const char* what;
        bool replaced;
    } cases[] = {{"renamed", false}, {"replaced", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = std::string("root-") + c.what;
        const std::string other = std::string("other-") + c.what;
        // Every file holds the text: the first result comes while nearly
        // all of the tree is still to be read.
        std::vector<std::string> expected;
        for (int d = 0; d < 100; ++d)
            for (int f = 0; f < 100; ++f) {
                const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
                tree_.file(root + "/" + name, "hello\n");
                tree_.file(other + "/" + name + ".other", "hello\n");
                expected.push_back(root + "\\d" + std::to_string(d) + "\\f" + std::to_string(f) + ".txt");
            }
        std::sort(expected.begin(), expected.end());

        std::vector<std::string> moves = {root, root + "-away"};
        if (c.replaced)
            moves.insert(moves.end(), {other, root});
        expectTheTreeItBeganIn(root, moves, expected);
    }
}

// Another program moves a directory below the root away once the search has
// listed it, and another in under its name: its files are still read from
// the directory listed, not from the one moved in.
TEST_F(WindowsProgram, DirectoryReplacedAfterItsListingIsReadAsListed)
{
    // The first result comes while most of the directory is still to be
    // read (the output waits in a pipe the test does not read meanwhile);
    // the files moved in have the same names and do not hold the text.
    std::vector<std::string> expected;
    for (int f = 0; f < 10000; ++f) {
        const std::string name = "f" + std::to_string(f) + ".txt";
        tree_.file("root/big/" + name, "hello\n");
        tree_.file("other/" + name, "nothing\n");
        expected.push_back("root\\big\\" + name);
    }
    std::sort(expected.begin(), expected.end());
    expectTheTreeItBeganIn("root", {"root/big", "away", "other", "root/big"}, expected);
}

// The patterns as the find functions read them, on the long name; under
// Wine, side by side with its own FindFirstFileW, on names that are their
// own 8.3 alias (which then selects nothing more).
TEST_F(WindowsProgram, PatternsSelectAsTheFindFunctionsReadThem)
{
    const std::vector<std::string> all = {"Makefile", "a", "a.b", "ab", "abc.txt", "report", "report.txt", "x.tar"};
    for (const auto& name : all)
        tree_.file("p/" + name, "hello\n");
    const struct {
        const char* pattern;
        std::vector<std::string> expected;
        bool likeWine; // Wine 8 drops a pattern's last dot: it reads "*." as "*"
    } cases[] = {
        {"*", all, true},
        {"*.*", all, true},
        {"*.*.*", all, true},
        {"report.*", {"report", "report.txt"}, true},
        {"Makefile.*", {"Makefile"}, true},
        {"a.*", {"a", "a.b"}, true},
        {"x.tar.*", {"x.tar"}, true},
        {"report.", {"report"}, true},
        {"*.", {"Makefile", "a", "ab", "report"}, false},
        {"a*.", {"a", "ab"}, false},
        {"*.txt", {"abc.txt", "report.txt"}, true},
        {"REPORT.TXT", {"report.txt"}, true},
        {"*.t*", {"abc.txt", "report.txt", "x.tar"}, true},
        {"*.?", {"a.b"}, true},
        {"?", {"a"}, true},
        {"a?", {"ab"}, true},
        {"a??", {"a.b"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Outcome r = run({"-s", "hello", "-p", "p", "-f", c.pattern});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected;
        for (const auto& name : c.expected)
            expected.push_back("p\\" + name);
        EXPECT_EQ(sorted(r.lines), sorted(expected));
        if (underRunner() && c.likeWine) {
            EXPECT_EQ(sorted(askHelper({"find", windowsPath("p"), c.pattern})), sorted(c.expected));
        }
    }
}

// A root is taken as Windows reads it: "h " and "h. " name "h"; a "\\?\"
// root stands as written, the way to name "h ". The paths begin with the
// root as given.
TEST_F(WindowsProgram, RootIsTakenAsWindowsReadsIt)
{
    tree_.file("h/in_h.txt", "hello\n");
    tree_.file("h /in_h_space.txt", "hello\n");
    const std::string verbatim = "\\\\?\\" + windowsPath("h ");
    const struct {
        std::string root;
        std::string expected;
    } cases[] = {
        {"h ", "h \\in_h.txt"},
        {"h. ", "h. \\in_h.txt"},
        {"h.", "h.\\in_h.txt"},
        {verbatim, verbatim + "\\in_h_space.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const Outcome r = run({"-s", "hello", "-p", c.root});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines, std::vector<std::string>{c.expected});
    }
}

// Each failure says what happened: another program holding a file, a
// directory or the root without sharing it, a file given as the root, a
// name the system refuses.
TEST_F(WindowsProgram, ReasonsSayWhatHappened)
{
    tree_.file("r/held.txt", "hello\n");
    tree_.file("r/free.txt", "hello\n");
    tree_.file("r/sub/in.txt", "hello\n");
    const struct {
        const char* what;
        const char* held; // what another program holds, sharing nothing
        std::vector<std::string> args;
        std::vector<std::string> found;
        std::string err;
        bool nativeToo;
    } cases[] = {
        {"a file held",
         "r/held.txt",
         {"-p", "r"},
         {"r\\free.txt"},
         "vessrin: r\\held.txt: Device or resource busy\n",
         false},
        {"a directory held",
         "r/sub",
         {"-p", "r", "-r"},
         {"r\\free.txt", "r\\held.txt"},
         "vessrin: r\\sub: Device or resource busy\n",
         false},
        {"the root held", "r", {"-p", "r"}, {}, "error: cannot search r: Device or resource busy\n", false},
        {"a file as the root",
         "",
         {"-p", "r\\free.txt"},
         {},
         "error: cannot search r\\free.txt: Not a directory\n",
         true},
        {"a name refused", "", {"-p", "r\\a|b"}, {}, "error: cannot search r\\a|b: Invalid argument\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!underRunner() && !c.nativeToo)
            continue; // POSIX shares every file, and takes every name
        std::optional<Started> holder;
        if (*c.held != '\0') {
            holder.emplace(commandLine({"hold", windowsPath(c.held)}, helper()), tree_.root(), "");
            const auto answer = holder->readLine();
            ASSERT_EQ(answer.value_or(""), "held\n");
        }
        std::vector<std::string> args = {"-s", "hello"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(sorted(r.lines), c.found);
        EXPECT_EQ(r.err, ended(c.err));
        if (holder) {
            holder->closeInput();
            EXPECT_EQ(holder->wait(), 0);
        }
    }
}

} // namespace
