// The demo client against GNU grep on a real tree, the system's own headers:
// for several strings and pattern lists, the set of files the client reports
// must be the set that `LC_ALL=C grep -rlF` reports. Both leave out the
// symbolic links they meet in the walk (grep -r follows only those named on
// its command line), and neither reads devices, pipes or sockets there.
// Then the line mode, of the facade and of vessrin, against grep's -n, -c
// and -m on trees made here.

#include "Exec.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifndef VESSRIN_CLIENT
#error "VESSRIN_CLIENT must name the demo client program"
#endif
#ifndef VESSRIN_LINUX_PROGRAM
#error "VESSRIN_LINUX_PROGRAM must name the Linux vessrin program"
#endif

namespace {

using testsupport::runProcess;
using testsupport::sorted;
using testsupport::splitLines;
using testsupport::TempTree;

const std::string client = VESSRIN_CLIENT;
const std::string headers = "/usr/include";

bool haveGrep()
{
    return ::access("/usr/bin/env", X_OK) == 0 && runProcess("/usr/bin/env", {"grep", "--version"}).status == 0;
}

// The client's results after its heading, sorted.
std::vector<std::string> clientResults(const std::vector<std::string>& args)
{
    const auto run = runProcess(client, args);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto split = testsupport::splitAtResults(run.out);
    EXPECT_TRUE(split) << run.out;
    return split ? sorted(splitLines(split->results)) : std::vector<std::string>();
}

struct Case {
    const char* text;
    const char* patterns;              // the client's -f value
    std::vector<std::string> includes; // the same selection as grep globs
    int threads;
};

TEST(Differential, SameFilesAsGrepOnTheSystemHeaders)
{
    struct stat st;
    if (::stat(headers.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        GTEST_SKIP() << headers << " is not there to compare on";
    if (!haveGrep())
        GTEST_SKIP() << "GNU grep is not installed";

    const Case cases[] = {
        {"#include", "*.*", {}, 8},
        {"__attribute__", "*.h", {"*.h", "*.H"}, 8},
        {"EXIT_SUCCESS", "*.*", {}, 1},
        {"template <typename", "*.hpp#*.tcc", {"*.hpp", "*.HPP", "*.tcc", "*.TCC"}, 4},
        {"\t", "stdio.*#math.*", {"stdio.*", "stdio", "math.*", "math"}, 3},
        {"Copyright (C) 1991-", "*.*", {}, 16},
        {"\xc2\xa9", "*.*", {}, 8}, // bytes beyond ASCII, unchanged
        {"no header holds this string 7f3a", "*.*", {}, 8},
    };
    bool someFound = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' in " + c.patterns);
        std::vector<std::string> grepArgs = {"LC_ALL=C", "grep", "-rlF"};
        for (const auto& glob : c.includes)
            grepArgs.push_back("--include=" + glob);
        grepArgs.insert(grepArgs.end(), {"-e", c.text, headers});
        const auto grep = runProcess("/usr/bin/env", grepArgs);
        // grep exits 1 when nothing matched, 2 on trouble.
        ASSERT_LE(grep.status, 1) << grep.err;
        const std::vector<std::string> expected = sorted(splitLines(grep.out));

        EXPECT_EQ(clientResults({"-s", c.text, "-r", "-t", std::to_string(c.threads), "-f", c.patterns, "-p", headers}),
                  expected);
        someFound = someFound || expected.size() > 100;
    }
    EXPECT_TRUE(someFound) << "the comparison never had many results; " << headers << " looks empty";
}

// The links themselves, on a small tree: both follow a link named as the
// root and leave out every link met in the walk, to a file or a directory,
// dangling or not.
TEST(Differential, LinksAreLeftOutAsGrepLeavesThemOut)
{
    if (!haveGrep())
        GTEST_SKIP() << "GNU grep is not installed";
    TempTree tree;
    tree.file("t/a.txt", "needle\n");
    tree.file("t/sub/b.txt", "needle\n");
    tree.file("elsewhere/c.txt", "needle\n");
    tree.symlink("a.txt", "t/to-file.txt");
    tree.symlink("sub", "t/to-dir");
    tree.symlink(tree.path("elsewhere"), "t/sub/to-outside");
    tree.symlink(tree.path("elsewhere/c.txt"), "t/sub/c.txt");
    tree.symlink("/nonexistent", "t/dangling.txt");
    tree.symlink("t", "root-link");
    for (const std::string& root : {tree.path("t"), tree.path("root-link")}) {
        SCOPED_TRACE(root);
        const auto grep = runProcess("/usr/bin/env", {"LC_ALL=C", "grep", "-rlF", "-e", "needle", root});
        ASSERT_EQ(grep.status, 0) << grep.err;
        const auto expected = sorted(splitLines(grep.out));
        ASSERT_EQ(expected, sorted({root + "/a.txt", root + "/sub/b.txt"}));
        EXPECT_EQ(clientResults({"-s", "needle", "-r", "-p", root}), expected);
    }
}

} // namespace

// The line mode against `LC_ALL=C grep -rnaF` (and -c, -m, -i) on a tree
// made here: lines of every length across the scan's blocks, CRLF and mixed
// line ends, NULs, no final line end, empty lines, the text at the very
// start and end and several times in one line, one large file that several
// workers share. Per file, the lines (number and bytes) and their order
// must be grep's; the set of files too.
namespace {

using FileLinesMap = std::map<std::string, std::vector<std::string>>;

// The records of grep's and vessrin's output by file, each file's in order:
// "NUMBER:TEXT" of each line, "COUNT", or "" for a path alone. `afterPath`
// ends the path (a colon, or -Z's NUL); no name in the tree holds either.
// A count of 0 is dropped when `withoutNone`, as grep -c writes one.
FileLinesMap recordsByFile(const std::string& out, char afterPath, bool withoutNone)
{
    FileLinesMap found;
    for (size_t start = 0; start < out.size();) {
        const size_t end = out.find('\n', start);
        const std::string record = out.substr(start, end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        const size_t after = record.find(afterPath);
        const std::string rest = after == std::string::npos ? "" : record.substr(after + 1);
        if (!withoutNone || rest != "0")
            found[record.substr(0, after)].push_back(rest);
    }
    return found;
}

FileLinesMap grepLines(const std::vector<std::string>& options, const std::string& text, const std::string& root,
                       bool counting)
{
    std::vector<std::string> args = {"LC_ALL=C", "grep", "-raF"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-e", text, "--", root});
    const auto run = runProcess("/usr/bin/env", args);
    EXPECT_LE(run.status, 1) << run.err;
    const bool nul = std::find(options.begin(), options.end(), "-Z") != options.end();
    return recordsByFile(run.out, nul ? '\0' : ':', counting);
}

FileLinesMap facadeLines(const std::string& root, const std::string& text, bool caseless, int threads,
                         const TextSearch::LineOptions& options)
{
    TextSearch search;
    search.setRootQuietly(root);
    search.setRecur(true);
    search.addFilePatterns("*.txt");
    search.setSearchPatterns(text);
    search.setIgnoreCase(caseless);
    search.setThreadCount(threads);
    FileLinesMap found;
    const auto end = search.searchLines(options, [&](const TextSearch::FileMatches& file) {
        auto& lines = found[file.path()];
        EXPECT_TRUE(lines.empty()) << file.path() << " handed on twice";
        if (options.countOnly) {
            EXPECT_EQ(file.size(), 0U);
            lines.push_back(std::to_string(file.count()));
            return;
        }
        EXPECT_EQ(file.size(), file.count());
        for (size_t i = 0; i < file.size(); ++i) {
            const auto line = file[i];
            EXPECT_FALSE(line.cut);
            lines.push_back(std::to_string(line.number) + ":" + std::string(line.text));
        }
    });
    EXPECT_EQ(end, SearchEnd::whole);
    Unreadable unreadable;
    EXPECT_NE(search.getUnreadable(unreadable), TextSearch::Take::taken) << unreadable.path;
    return found;
}

std::string generatedLine(std::mt19937& random, const std::string& text)
{
    static const std::string alphabet = std::string("abcdefgh NEEDLEneedle:\t\r", 24) + std::string(1, '\0');
    // A long line repeats a short stretch: the same lengths, made faster.
    const size_t length = random() % 40 == 0 ? random() % (3 * 65536) : random() % 120;
    std::string stretch;
    for (size_t i = 0; i < std::min<size_t>(length, 97); ++i)
        stretch += alphabet[random() % alphabet.size()];
    std::string line;
    while (line.size() < length)
        line += stretch.substr(0, length - line.size());
    for (auto planted = random() % 4 == 0 ? 1 + random() % 3 : 0; planted > 0 && line.size() >= text.size(); --planted)
        line.replace(random() % (line.size() - text.size() + 1), text.size(), text);
    return line;
}

// Files whose lines show the faults of a line mode (see above), under
// fixed/ and gen/.
void plantLines(TempTree& tree, std::mt19937& random, const std::string& text)
{
    const std::vector<std::pair<std::string, std::string>> fixed = {
        {"empty.txt", ""},
        {"only-feeds.txt", "\n\n\n"},
        {"start-end.txt", text + " at the start\nnone\nat the end " + text},
        {"several.txt", text + text + "x" + text + "\n" + text + "\n"},
        {"crlf.txt", "a " + text + "\r\n\r\n" + text + "\r\rb\r\n"},
        {"nul.txt", std::string("\0", 1) + text + std::string("\0\n\0", 3) + text},
        {"no-final.txt", "x\n\ny " + text},
        {"across-block.txt", std::string(65536 - 3, 'x') + text + "\n" + std::string(65535, 'y') + "\n" + text},
        {"case.txt", "NEEDLE\nNeedle\nneedle\n"},
    };
    for (const auto& [name, content] : fixed)
        tree.file("fixed/" + name, content);
    for (int i = 0; i < 40; ++i) {
        std::string content;
        for (auto lines = random() % 300; lines > 0; --lines)
            content += generatedLine(random, text) + (random() % 5 == 0 ? "\r\n" : "\n");
        if (random() % 3 == 0)
            content += generatedLine(random, text); // no final line end
        tree.file("gen/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", content);
    }
}

void expectSameLines(const FileLinesMap& found, const FileLinesMap& expected)
{
    EXPECT_EQ(found.size(), expected.size());
    for (const auto& [path, lines] : expected) {
        const auto at = found.find(path);
        ASSERT_NE(at, found.end()) << path << " missing";
        EXPECT_TRUE(at->second == lines) << path << ": " << at->second.size() << " lines, grep " << lines.size();
    }
}

// A tree of such files, and grep to compare with.
class LinesAsGrep : public testing::Test {
protected:
    void SetUp() override
    {
        if (!haveGrep())
            GTEST_SKIP() << "GNU grep is not installed";
        plantLines(tree, random, text);
    }

    const std::string text = "needle";
    TempTree tree;
    std::mt19937 random{2027};
};

} // namespace

TEST_F(LinesAsGrep, FacadeOnAGeneratedTree)
{
    // Large enough for its ranges to be shared among workers; lines cross
    // the ranges' ends, a long one spans several of them.
    std::string large;
    while (large.size() < size_t{34} << 20) {
        large += std::string(random() % 5000, 'q') + (random() % 50 == 0 ? text : "") + "\n";
        if (large.size() > size_t{12} << 20 && large.size() < size_t{13} << 20)
            large += std::string(size_t{17} << 20, 'L') + text + "\n";
    }
    tree.file("large/large.txt", large);

    const struct {
        const char* what;
        std::vector<std::string> grepOptions;
        TextSearch::LineOptions options;
        bool caseless;
    } cases[] = {
        {"-n", {"-n"}, {}, false},
        {"-n -i", {"-n", "-i"}, {}, true},
        {"-n -m 2", {"-n", "-m", "2"}, {2, TextSearch::unlimited, false}, false},
        {"-c", {"-c"}, {TextSearch::unlimited, TextSearch::unlimited, true}, false},
        {"-c -m 3 -i", {"-c", "-m", "3", "-i"}, {3, TextSearch::unlimited, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = grepLines(c.grepOptions, c.caseless ? "nEEDle" : text, tree.root(), c.options.countOnly);
        ASSERT_GT(expected.size(), 10U);
        for (const int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            expectSameLines(facadeLines(tree.root(), c.caseless ? "nEEDle" : text, c.caseless, threads, c.options),
                            expected);
        }
    }
}

// vessrin's -n, -c and -m write what `LC_ALL=C grep -raF` writes with the
// same options (-0 as grep's -Z), byte for byte within each file's records.
TEST_F(LinesAsGrep, VessrinWritesThem)
{
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> grepOptions;
    } cases[] = {
        {{"-n"}, {"-n"}},
        {{"--line-number", "-i"}, {"-n", "-i"}},
        {{"-n", "-m", "2", "-0"}, {"-n", "-m", "2", "-Z"}},
        {{"-m", "0", "-n"}, {"-m", "0", "-n"}},
        {{"--count"}, {"-c"}},
        // -c counts what -n would print.
        {{"-c", "-n", "--max-count", "3", "-i", "-0"}, {"-c", "-m", "3", "-i", "-Z"}},
        // -m alone: the paths of the files that have a line to take.
        {{"-m", "1"}, {"-l"}},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& option : c.options)
            what += option + " ";
        SCOPED_TRACE(what);
        const bool caseless = std::find(c.options.begin(), c.options.end(), "-i") != c.options.end();
        const std::string searched = caseless ? "nEEDle" : text;
        const bool counting = std::find(c.grepOptions.begin(), c.grepOptions.end(), "-c") != c.grepOptions.end();
        const bool nul = std::find(c.options.begin(), c.options.end(), "-0") != c.options.end();
        const auto expected = grepLines(c.grepOptions, searched, tree.root(), counting);
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(threads) + " threads");
            std::vector<std::string> args = {"-r", "-t", threads, "-p", tree.root(), "-s", searched};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const auto run = runProcess(VESSRIN_LINUX_PROGRAM, args);
            EXPECT_EQ(run.status, expected.empty() ? 1 : 0);
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
            expectSameLines(recordsByFile(run.out, nul ? '\0' : ':', false), expected);
        }
    }
}
