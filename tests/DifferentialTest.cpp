// The demo client against GNU grep on a real tree, the system's own headers:
// for several strings and pattern lists, the set of files the client reports
// must be the set that `LC_ALL=C grep -rlF` reports. Both leave out the
// symbolic links they meet in the walk (grep -r follows only those named on
// its command line), and neither reads devices, pipes or sockets there.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef VESSRIN_CLIENT
#error "VESSRIN_CLIENT must name the demo client program"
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
