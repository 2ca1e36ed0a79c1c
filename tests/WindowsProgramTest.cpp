// The Windows program `vessrin` run as a user runs it. The program comes from
// the environment: VESSRIN_PROGRAM (the executable), VESSRIN_PROGRAM_RUNNER
// (optional, such as the path of wine) and VESSRIN_PROGRAM_LINE_END (the
// line end its output uses, "\n" unless said otherwise).

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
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

namespace {

std::string environment(const char* name, const std::string& otherwise = "")
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : otherwise;
}

struct Outcome {
    int status;
    std::vector<std::string> lines; // standard output, line by line
    std::string out;
    std::string err;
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

    Outcome run(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = args;
        std::string command = program_;
        if (underRunner()) {
            all.insert(all.begin(), program_);
            command = runner_;
        }
        const auto result = testsupport::runProcess(command, all, tree_.root());
        Outcome r{result.status, {}, result.out, result.err};
        // Every line of the output ends with the program's line end.
        for (size_t begin = 0; begin < result.out.size();) {
            const size_t end = result.out.find(lineEnd_, begin);
            if (end == std::string::npos) {
                ADD_FAILURE() << "output does not end with a line end: " << result.out;
                break;
            }
            r.lines.push_back(result.out.substr(begin, end - begin));
            begin = end + lineEnd_.size();
        }
        return r;
    }

    static std::vector<std::string> sorted(std::vector<std::string> lines)
    {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    testsupport::TempTree tree_;
    std::string program_;
    std::string runner_;
    std::string lineEnd_;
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
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"absent text", {"-s", "not in any file", "-r"}},
        {"missing root", {"-s", "hello", "-p", "missing"}},
        {"empty root", {"-s", "hello", "-p", ""}},
        {"no thread", {"-s", "hello", "-t", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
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
        const std::string heading = "Outputing Searching result:\n";
        const auto at = fromClient.out.find(heading);
        ASSERT_NE(at, std::string::npos) << fromClient.out;
        std::vector<std::string> expected = testsupport::splitLines(fromClient.out.substr(at + heading.size()));
        for (auto& line : expected)
            std::replace(line.begin(), line.end(), '/', '\\');

        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sorted(r.lines), sorted(expected));
    }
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
    // A stack size limit larger than the address space: no thread can start.
    const auto result = testsupport::runProcess(
        "/bin/sh", {"-c", "ulimit -s 1099511627776 && exec \"$0\" \"$@\"", program_, "-s", "hello"}, tree_.root());
    if (result.status == 0)
        GTEST_SKIP() << "the system started a thread all the same";
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
}

} // namespace
