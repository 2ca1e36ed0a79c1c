// The finder FileMgr: what it lists, in which order, and its read-ahead walk.

#include "FileMgr.h"
#include "FileResultQueue.h"
#include "IExchange.h"
#include "SearchSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using testsupport::drain;
using testsupport::results;
using testsupport::sorted;
using testsupport::TempTree;

class Finder : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.file("r/a.txt", "hello\n");
        tree.file("r/b.md", "hello\n");
        tree.file("r/s/c.txt", "hello\n");
        tree.file("r/s/t/d.txt", "bye\n");
        tree.file("r/u/e.txt", "hello\n");
        root = tree.path("r");
    }

    TempTree tree;
    std::string root;
};

TEST_F(Finder, ListingConstructorsSearchAtOnce)
{
    FileResultQueue listed(root, {"*.txt"}, false);
    EXPECT_EQ(drain(listed), (std::vector<std::string>{root + "/a.txt"}));

    FileResultQueue target;
    FileMgr finder(root, {"*.md", "*.txt"}, true, &target);
    EXPECT_EQ(sorted(drain(target)),
              sorted({root + "/b.md", root + "/a.txt", root + "/s/c.txt", root + "/s/t/d.txt", root + "/u/e.txt"}));
}

TEST_F(Finder, DepthFirstPreOrderPatternByPattern)
{
    FileResultQueue q;
    FileMgr finder(&q);
    finder.setRoot(root);
    finder.addPattern("*.txt");
    finder.addPattern("*.*");
    finder.setRecur(true);
    finder.search();
    const auto paths = drain(q);
    ASSERT_EQ(paths.size(), 9u); // every .txt file twice, b.md once
    // Within one directory: all of the first pattern's, then the second's.
    EXPECT_EQ(paths[0], root + "/a.txt");
    const auto firstOther = std::find_if(paths.begin(), paths.end(), [&](const std::string& p) {
        return p.compare(0, root.size() + 2, root + "/s") == 0 || p.compare(0, root.size() + 2, root + "/u") == 0;
    });
    EXPECT_EQ(sorted({paths.begin(), firstOther}), sorted({root + "/a.txt", root + "/a.txt", root + "/b.md"}));
    // A subtree is complete before the next one starts.
    const auto inS = [&](const std::string& p) { return p.compare(0, root.size() + 3, root + "/s/") == 0; };
    const auto sBegin = std::find_if(paths.begin(), paths.end(), inS);
    const auto sEnd = std::find_if_not(sBegin, paths.end(), inS);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), inS), sEnd - sBegin);
    // The directory's own files before those of its subdirectory.
    EXPECT_EQ(*sBegin, root + "/s/c.txt");
}

TEST_F(Finder, RootIsUsedUnchanged)
{
    FileResultQueue q;
    FileMgr finder(root + "/", {"*.txt"}, false, &q);
    EXPECT_EQ(drain(q), (std::vector<std::string>{root + "//a.txt"}));

    // A root that cannot be listed is no empty one.
    for (const std::string& missing : {tree.path("missing"), std::string()}) {
        FileResultQueue none;
        EXPECT_THROW(FileMgr(missing, {"*.*"}, true, &none), std::system_error) << missing;
        EXPECT_FALSE(none.hasmore()) << missing;
    }
}

TEST_F(Finder, RecursionOrderWithOneThread)
{
    TempTree ordered;
    ordered.file("r/a.txt", "hello");
    ordered.file("r/s/b.txt", "hello");
    EXPECT_EQ(results({ordered.path("r"), {"*.txt"}, true, "hello", 1}),
              (std::vector<std::string>{ordered.path("r/a.txt"), ordered.path("r/s/b.txt")}));
}

TEST_F(Finder, OneThreadGivesTheListingOrder)
{
    FileResultQueue q;
    FileMgr finder(root, {"*.*"}, true, &q);
    std::vector<std::string> expected;
    for (const auto& path : drain(q))
        if (path.find("d.txt") == std::string::npos)
            expected.push_back(path);
    EXPECT_EQ(results({root, {"*.*"}, true, "hello", 1}), expected);
}

// Records each save with the thread that made it.
class RecordingExchange : public IExchange {
public:
    void save(std::string path) override
    {
        if (std::this_thread::get_id() != owner)
            ++foreignSaves;
        paths.push_back(std::move(path));
    }
    std::string get() override { return ""; }
    bool hasmore() override { return false; }

    std::thread::id owner = std::this_thread::get_id();
    int foreignSaves = 0;
    std::vector<std::string> paths;
};

// Directories read ahead by helper threads change nothing the exchange sees:
// the same paths in the same order, saved on the calling thread only; an
// unreadable directory yields nothing either way.
TEST(ReadAhead, KeepsTheOrderAndTheCallersThread)
{
    TempTree tree;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 5; ++b) {
            const std::string dir = "d" + std::to_string(a) + "/e" + std::to_string(b);
            tree.dir(dir + "/empty");
            for (int c = 0; c < 4; ++c)
                tree.file(dir + "/f" + std::to_string(c) + (c % 2 ? ".txt" : ".md"));
            tree.file(dir + "/deep/er/g.txt");
        }
    tree.file("top.txt");
    tree.symlink(tree.path("d0"), "d9-link");
    tree.file("d3/locked/hidden.txt");

    const auto compare = [&] {
        const auto listing = [&](int threads) {
            RecordingExchange saved;
            FileMgr finder(&saved);
            finder.setRoot(tree.root());
            finder.addPattern("*.txt");
            finder.addPattern("*.*");
            finder.setRecur(true);
            finder.setListingThreads(threads);
            finder.search();
            return saved;
        };
        const auto alone = listing(1);
        std::string report = std::to_string(alone.paths.size()) + " paths";
        for (const auto& path : alone.paths)
            if (path.find("link") != std::string::npos)
                report += ", has " + path;
        for (int threads : {2, 4, 16})
            for (int round = 0; round < 5; ++round) {
                const auto ahead = listing(threads);
                if (ahead.paths != alone.paths || ahead.foreignSaves != 0)
                    report += "; " + std::to_string(threads) + " threads differ (" +
                              std::to_string(ahead.paths.size()) + " paths, " + std::to_string(ahead.foreignSaves) +
                              " saved elsewhere)";
            }
        return report;
    };
    // 30 directories of two .txt and two .md files and a deep .txt, top.txt
    // and hidden.txt, each .txt saved for both patterns: (3 + 5) * 30 + 4.
    EXPECT_EQ(compare(), "244 paths");

    chmod(tree.path("d3/locked").c_str(), 0);
    const auto unprivileged = testsupport::runUnprivileged(compare);
    chmod(tree.path("d3/locked").c_str(), 0700);
    if (!unprivileged)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*unprivileged, "242 paths");
}

// More entries than the helpers may hold ahead of the walk: they pause and
// go on again, and the walk still gets every path in order. The first save
// dawdles, so that the helpers run ahead as far as they may; the outcome is
// the same however far they get.
TEST(ReadAhead, LargeTreePausesTheHelpersWithoutLoss)
{
    struct SlowStart : RecordingExchange {
        void save(std::string path) override
        {
            if (paths.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            RecordingExchange::save(std::move(path));
        }
    };
    TempTree tree;
    for (int d = 0; d < 280; ++d) {
        const std::string dir = tree.dir("d" + std::to_string(d / 20) + "/e" + std::to_string(d % 20));
        for (int f = 0; f < 250; ++f)
            close(open((dir + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    const auto listing = [&](int threads) {
        SlowStart saved;
        FileMgr finder(&saved);
        finder.setRoot(tree.root());
        finder.addPattern("*.*");
        finder.setRecur(true);
        finder.setListingThreads(threads);
        finder.search();
        EXPECT_EQ(saved.foreignSaves, 0) << threads << " threads";
        return saved.paths;
    };
    const auto alone = listing(1);
    ASSERT_EQ(alone.size(), 280u * 250u);
    EXPECT_EQ(listing(8), alone);
}
