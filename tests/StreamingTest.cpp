// Results handed on as they are found, and searches stopped midway. The
// tests hold the opening of files or directories (OpenGate) to see what the
// search does while part of the tree is out of its reach.

#include "Exec.h"
#include "OpenGate.h"
#include "SearchSupport.h"
#include "SharedScans.h"
#include "TestSupport.h"
#include "TextSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

namespace {

using testsupport::drained;
using testsupport::OpenGate;
using testsupport::sorted;
using testsupport::TempTree;

void setUp(TextSearch& search, const std::string& root, int threads)
{
    search.addFilePatterns("*.txt");
    search.setRecur(true);
    search.setThreadCount(threads);
    search.setRootQuietly(root);
    search.setSearchPatterns("needle");
}

std::vector<std::string> eachResult(TextSearch& search, SearchEnd expectedEnd = SearchEnd::whole)
{
    std::vector<std::string> paths;
    EXPECT_EQ(search.searchEach([&](const std::string& path) { paths.push_back(path); }), expectedEnd);
    return paths;
}

// 20 directories of 5 files, each holding the string: every file opened is
// a result.
class Streaming : public testing::Test {
protected:
    void SetUp() override
    {
        for (int d = 0; d < 20; ++d) {
            const std::string dir = "d" + std::to_string(d / 10) + std::to_string(d % 10);
            directories.push_back(tree.dir(dir));
            for (int f = 0; f < 5; ++f)
                expected.push_back(tree.file(dir + "/f" + std::to_string(f) + ".txt", "a\nthe needle\n"));
        }
        expected = sorted(expected);
    }

    void TearDown() override
    {
        if (batchedOpensWere)
            setenv("VESSRIN_IO_URING", batchedOpensWere->c_str(), 1);
        else if (batchedOpensSet)
            unsetenv("VESSRIN_IO_URING");
    }

    std::unique_ptr<OpenGate> gate(const std::vector<std::string>& over, OpenGate::Kind kind, std::size_t allowed)
    {
        // Where io_uring batches them, a worker opens its next files together
        // before it scans the first: opens held one at a time would hold the
        // whole batch. These searches open each file at its turn.
        if (kind == OpenGate::Kind::files && !batchedOpensSet) {
            if (const char* was = std::getenv("VESSRIN_IO_URING"))
                batchedOpensWere = was;
            setenv("VESSRIN_IO_URING", "off", 1);
            batchedOpensSet = true;
        }
        std::string why;
        auto made = OpenGate::over(over, kind, allowed, why);
        if (!made)
            skipReason = why;
        return made;
    }

    // Runs `search` on another thread; should it hang (results held back
    // until the end, while the gate waits for them), opens everything and
    // reports it instead of holding the test.
    template <typename Search> auto unlessItHangs(OpenGate& openGate, Search search)
    {
        auto running = std::async(std::launch::async, search);
        if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the search waits for opens that it lets through only after it ends";
            openGate.openAll();
        }
        return running.get();
    }

    // Runs startSearch; another thread stops it once the gate holds an open,
    // then lets everything through.
    void startSearchStoppedAtAHeldOpen(TextSearch& search, OpenGate& openGate)
    {
        std::thread stopper([&] {
            openGate.waitUntilHolding();
            search.stop();
            openGate.openAll();
        });
        unlessItHangs(openGate, [&] {
            search.startSearch();
            return 0;
        });
        stopper.join();
    }

    TempTree tree;
    std::vector<std::string> directories;
    std::vector<std::string> expected;
    std::string skipReason;
    bool batchedOpensSet = false;
    std::optional<std::string> batchedOpensWere;
};

// Each file opens only once the result before it has reached the caller: a
// search that held its results back until the end could not go on.
TEST_F(Streaming, EachResultArrivesWhileTheRestIsStillToBeScanned)
{
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        TextSearch search;
        setUp(search, tree.root(), threads);
        const auto openGate = gate(directories, OpenGate::Kind::files, 1);
        if (!openGate)
            GTEST_SKIP() << skipReason;
        std::size_t mostOpenedAtAResult = 0;
        const auto paths = unlessItHangs(*openGate, [&] {
            std::vector<std::string> got;
            search.searchEach([&](const std::string& path) {
                got.push_back(path);
                mostOpenedAtAResult = std::max(mostOpenedAtAResult, openGate->opened() - got.size());
                openGate->allow(got.size() + 1);
            });
            return got;
        });
        EXPECT_EQ(sorted(paths), expected);
        // At each result, no file beyond those found had been opened.
        EXPECT_EQ(mostOpenedAtAResult, 0u);
    }
}

TEST_F(Streaming, OneWorkerHandsResultsOnInTheOrderOfTheListing)
{
    TextSearch search;
    setUp(search, tree.root(), 1);
    search.startSearch();
    const auto listed = drained(search);
    EXPECT_EQ(sorted(listed), expected);
    EXPECT_EQ(eachResult(search), listed);
}

// Stopped while part of the tree is held back: the search ends with no
// further file scanned or directory listed than those at hand, says that it
// was stopped, and the same object then searches whole.
TEST_F(Streaming, StopEndsTheSearchAndTheNextOneRunsWhole)
{
    enum class From { callback, otherThread };
    const struct {
        const char* name;
        OpenGate::Kind held;
        From from;
    } cases[] = {
        {"scan, from the callback", OpenGate::Kind::files, From::callback},
        {"scan, from another thread", OpenGate::Kind::files, From::otherThread},
        {"listing, from the callback", OpenGate::Kind::directories, From::callback},
        {"listing, from another thread", OpenGate::Kind::directories, From::otherThread},
    };
    for (const auto& c : cases) {
        // With 4, the listing has helpers that read directories ahead.
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            TextSearch search;
            setUp(search, tree.root(), threads);
            const std::size_t allowed = 3;
            const auto openGate = gate(
                c.held == OpenGate::Kind::files ? directories : std::vector<std::string>{tree.root()}, c.held, allowed);
            if (!openGate)
                GTEST_SKIP() << skipReason;
            std::thread stopper;
            if (c.from == From::otherThread)
                stopper = std::thread([&] {
                    openGate->waitUntilHolding();
                    search.stop();
                    openGate->openAll();
                });
            std::size_t afterStop = 0;
            bool stopped = false;
            const auto paths = unlessItHangs(*openGate, [&] {
                std::vector<std::string> got;
                EXPECT_EQ(search.searchEach([&](const std::string& path) {
                    afterStop += stopped ? 1 : 0;
                    got.push_back(path);
                    if (c.from == From::callback && !stopped) {
                        stopped = true;
                        search.stop();
                        openGate->openAll();
                    }
                }),
                          SearchEnd::stopped);
                return got;
            });
            if (stopper.joinable())
                stopper.join();
            EXPECT_EQ(search.searchEnd(), SearchEnd::stopped);
            EXPECT_EQ(afterStop, 0u) << "a result was handed on after stop";
            // Every thread finishes at most the one open it waited for.
            const std::size_t opened = openGate->opened();
            EXPECT_LE(opened, allowed + static_cast<std::size_t>(threads));
            const std::size_t perOpen = c.held == OpenGate::Kind::files ? 1 : 5;
            EXPECT_LE(paths.size(), opened * perOpen);

            EXPECT_EQ(sorted(eachResult(search)), expected);
            search.startSearch();
            EXPECT_EQ(search.searchEnd(), SearchEnd::whole);
            EXPECT_EQ(sorted(drained(search)), expected) << "the stopped search left work behind";
        }
    }
}

TEST_F(Streaming, StopEndsStartSearchToo)
{
    TextSearch search;
    setUp(search, tree.root(), 2);
    const auto openGate = gate(directories, OpenGate::Kind::files, 4);
    if (!openGate)
        GTEST_SKIP() << skipReason;
    startSearchStoppedAtAHeldOpen(search, *openGate);
    EXPECT_EQ(search.searchEnd(), SearchEnd::stopped);
    // What was found before the stop is there to take.
    EXPECT_LE(drained(search).size(), 4u + 2u);
    search.startSearch();
    EXPECT_EQ(sorted(drained(search)), expected);
}

// Stopped while a worker opens a file of many blocks that holds the string
// only at its end: the scan of it ends at the block at hand, so the file is
// not found, whether one worker reads it or several share its ranges.
TEST_F(Streaming, StopEndsTheScanOfALargeFileAtTheBlockAtHand)
{
    const struct {
        int threads;
        std::size_t size;
    } cases[] = {
        {1, 16 * scanBlockSize},
        {2, 16 * scanBlockSize},
        {2, SharedScans::sharedFrom + 16 * scanBlockSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " workers, " + std::to_string(c.size) + " bytes");
        TempTree own;
        const std::string end = "needle\n";
        own.file("big/large.txt", std::string(c.size - end.size(), 'x') + end);
        TextSearch search;
        setUp(search, own.root(), c.threads);
        const auto openGate = gate({own.path("big")}, OpenGate::Kind::files, 0);
        if (!openGate)
            GTEST_SKIP() << skipReason;
        startSearchStoppedAtAHeldOpen(search, *openGate);
        EXPECT_EQ(search.searchEnd(), SearchEnd::stopped);
        EXPECT_EQ(drained(search), std::vector<std::string>{}) << "the file was read to its end after the stop";
    }
}

TEST_F(Streaming, WhatTheCallbackThrowsEndsTheSearchAndLeavesIt)
{
    TextSearch search;
    setUp(search, tree.root(), 3);
    int calls = 0;
    try {
        search.searchEach([&](const std::string&) {
            ++calls;
            throw std::runtime_error("enough");
        });
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "enough");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sorted(eachResult(search)), expected);
}

// The README's example prints the first ten and stops, or all there are.
TEST(ReadmeExample, ShowsTheFirstTenAndStops)
{
    for (const int files : {15, 3}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        TempTree tree;
        std::vector<std::string> all;
        for (int i = 0; i < files; ++i)
            all.push_back(tree.file("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".c", "#include x\n"));
        const auto run = testsupport::runProcess(VESSRIN_README_EXAMPLE, {tree.root(), "#include"});
        ASSERT_EQ(run.status, 0) << run.err;
        auto lines = testsupport::splitLines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), files > 10 ? "stopped after ten" : "that is all");
        lines.pop_back();
        EXPECT_EQ(lines.size(), std::min<std::size_t>(10, all.size()));
        for (const auto& line : lines)
            EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
    }
}

// The line example of docs/library.md prints the first twenty matching
// lines, each file's in order, and stops; or all there are.
TEST(ReadmeExample, LinesExampleShowsTheFirstTwentyAndStops)
{
    for (const int files : {9, 2}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        TempTree tree;
        std::vector<std::string> all; // "path:line:text", each file's in order
        for (int i = 0; i < files; ++i) {
            const std::string path = tree.path("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".c");
            tree.file("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".c",
                      "#include a\r\nint x;\n\n#include b\n" + std::string(300, 'z') + "#include c");
            all.push_back(path + ":1:#include a\r");
            all.push_back(path + ":4:#include b");
            all.push_back(path + ":5:" + std::string(200, 'z') + "...");
        }
        const auto run = testsupport::runProcess(VESSRIN_LINES_EXAMPLE, {tree.root(), "#include"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = testsupport::splitLines(run.out);
        EXPECT_EQ(lines.size(), std::min<std::size_t>(20, all.size()));
        size_t last = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto at = std::find(all.begin(), all.end(), lines[i]);
            ASSERT_NE(at, all.end()) << lines[i];
            const auto index = static_cast<size_t>(at - all.begin());
            // A file's lines come together, in the file's order.
            if (i % 3 != 0) {
                EXPECT_EQ(index, last + 1) << lines[i];
            }
            last = index;
        }
    }
}

} // namespace

namespace {

// The line mode hands on the files searchEach would, in its order with one
// worker, a file once for each pattern that selects it, each within the
// limits; the search after it hands on paths again.
TEST(LineMode, TheFilesOfSearchEachWithinTheLimits)
{
    TempTree tree;
    tree.file("a.txt", "needle 1\nx\nneedle 2\n");
    tree.file("s/b.txt", "x\r\n" + std::string(300, 'b') + "needle\n");
    tree.file("s/c.md", "a needle");
    tree.file("s/none.txt", "need\nle\n");
    TextSearch search;
    search.addFilePatterns("*.*");
    search.addFilePatterns("*.txt");
    search.setRecur(true);
    search.setThreadCount(1);
    search.setRootQuietly(tree.root());
    search.setSearchPatterns("needle");
    const std::vector<std::string> paths = eachResult(search);
    ASSERT_EQ(sorted(paths), sorted({tree.path("a.txt"), tree.path("a.txt"), tree.path("s/b.txt"), tree.path("s/b.txt"),
                                     tree.path("s/c.md")}));

    TextSearch::LineOptions options;
    options.maxPerFile = 1;
    options.maxLineBytes = 20;
    std::vector<std::string> files;
    const SearchEnd end = search.searchLines(options, [&](const TextSearch::FileMatches& file) {
        files.push_back(file.path());
        SCOPED_TRACE(file.path());
        ASSERT_EQ(file.count(), 1U);
        ASSERT_EQ(file.size(), 1U);
        const TextSearch::MatchedLine line = file[0];
        if (file.path() == tree.path("s/b.txt")) {
            EXPECT_EQ(line.number, 2U);
            EXPECT_EQ(line.offset, 3U);
            EXPECT_TRUE(line.cut);
            EXPECT_EQ(line.text, std::string(20, 'b'));
        } else {
            EXPECT_EQ(line.number, 1U);
            EXPECT_EQ(line.offset, 0U);
            EXPECT_FALSE(line.cut);
            EXPECT_EQ(line.text, file.path() == tree.path("a.txt") ? "needle 1" : "a needle");
        }
    });
    EXPECT_EQ(end, SearchEnd::whole);
    EXPECT_EQ(files, paths);
    EXPECT_EQ(eachResult(search), paths);
}

} // namespace
