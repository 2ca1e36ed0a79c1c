#include "Exec.h"
#include "FileMgr.h"
#include "FileResultQueue.h"
#include "FileSystem.h"
#include "TestSupport.h"
#include "TextSearch.h"
#include "TextSearchAsynch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

using testsupport::TempTree;

namespace {

std::vector<std::string> drain(IExchange& exchange)
{
    std::vector<std::string> paths;
    for (std::string path = exchange.get(); !path.empty(); path = exchange.get())
        paths.push_back(path);
    return paths;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

struct Search {
    std::string root;
    std::vector<std::string> patterns;
    bool recur = false;
    std::string text;
    int threads = 1;
};

std::vector<std::string> results(const Search& s)
{
    TextSearch search;
    for (const auto& pattern : s.patterns)
        search.addFilePatterns(pattern);
    search.setRecur(s.recur);
    search.setThreadCount(s.threads);
    testing::internal::CaptureStdout();
    search.setRoot(s.root);
    testing::internal::GetCapturedStdout();
    search.setSearchPatterns(s.text);
    search.startSearch();
    std::vector<std::string> paths;
    for (std::string path = search.getResult(); !path.empty(); path = search.getResult())
        paths.push_back(path);
    return paths;
}

} // namespace

TEST(ContainsString, SomeLineHoldsTheText)
{
    constexpr size_t block = scanBlockSize;
    const std::string longRun(100000, 'a');
    struct Case {
        const char* what;
        std::string content, text;
        bool expected;
    };
    const Case cases[] = {
        {"first line", "hello world\n", "hello", true},
        {"last line without line feed", "a\nb\nthe end", "end", true},
        {"case matters", "Hello\n", "hello", false},
        {"absent", "abc\ndef\n", "xyz", false},
        {"across a line end", "hel\nlo\n", "hel\nlo", false},
        {"text holding a line feed never matches", "a\nb\n", "a\n", false},
        {"carriage return is part of the line", "ab\r\ncd", "b\r", true},
        {"after column 254", std::string(300, '.') + "needle\n", "needle", true},
        {"after a 300-character line", std::string(300, '.') + "\nneedle\n", "needle", true},
        {"after a NUL in its line", std::string("ab\0needle", 9), "needle", true},
        {"holding a NUL", std::string("ab\0cd", 5), std::string("b\0c", 3), true},
        {"empty file", "", "x", false},
        {"text longer than the file", "abc", "abcd", false},
        {"straddling two blocks", std::string(block - 3, '.') + "needle" + std::string(10, '.'), "needle", true},
        {"at the very end of a big file", std::string(3 * block, '.') + "needle", "needle", true},
        // Long files are searched on the bytes their own text makes rare.
        {"across the block where the scan looks at the text", std::string(4 * block - 9, 'z') + "QzX9-QzX9" + "z",
         "QzX9-QzX9z", true},
        {"far into a long file full of the string's rarest byte", std::string(70 * block, 'z') + "Qz", "Qz", true},
        {"nowhere in a long file full of the string's bytes", std::string(70 * block, 'z') + "Q", "Qz", false},
        {"a text longer than a block", std::string(10, '.') + longRun + longRun + longRun + "b",
         longRun + longRun + longRun + "b", true},
        {"many near misses", std::string(block, 'a') + "ab", std::string(40, 'a') + "b", true},
        {"many near misses, absent", std::string(block, 'a') + "ac", std::string(40, 'a') + "b", false},
        {"bytes above 127", "caf\xC3\xA9\n", "\xC3\xA9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        EXPECT_EQ(containsString(c.text, tree.file("f", c.content)), c.expected);
    }
}

// The matcher's SIMD steps and the places they leave over: the string at
// every place of texts of every length up to a few steps, among near misses,
// starting at every offset from an alignment; with the bytes the table picks,
// and with those a sample of text picks (one byte alone, or two), which
// steps through the text from its end.
TEST(ContainsString, MatcherFindsTheTextAtEveryPlace)
{
    const std::string needles[] = {"Q", "zQ", "zaz", "Vessrin-absent-QzX9", "aaaab", "needle", std::string("x\0y", 3)};
    for (const auto& needle : needles) {
        SCOPED_TRACE(needle);
        // Every byte of the string but its last, so that the filter passes often.
        std::string nearMiss = needle;
        nearMiss.back() = nearMiss.back() == '#' ? '%' : '#';
        std::string sample;
        while (sample.size() < 1000)
            sample += nearMiss;
        NeedleMatcher byTable(needle), byItsAbsentByte(needle), byItsOwnBytes(needle);
        byItsAbsentByte.adaptTo(sample.data(), sample.size());
        const std::string allBytes = sample + needle + needle;
        byItsOwnBytes.adaptTo(allBytes.data(), allBytes.size());
        const std::pair<const char*, const NeedleMatcher*> matchers[] = {
            {"by the table", &byTable}, {"by its absent byte", &byItsAbsentByte}, {"by its own bytes", &byItsOwnBytes}};

        for (const auto& [how, matcher] : matchers) {
            SCOPED_TRACE(how);
            for (size_t length = 0; length <= 420; ++length) {
                // Ahead of the text, so that its start moves through the 32
                // offsets from an alignment as the length grows.
                const size_t offset = length % 32;
                const std::string text = std::string(offset, '\0') + sample.substr(0, length);
                const char* const begin = text.data() + offset;
                ASSERT_EQ(matcher->occursIn(begin, begin + length), text.find(needle, offset) != std::string::npos)
                    << "length " << length;
                for (size_t at = 0; at + needle.size() <= length; ++at) {
                    std::string planted = text;
                    planted.replace(offset + at, needle.size(), needle);
                    const char* const plantedBegin = planted.data() + offset;
                    ASSERT_TRUE(matcher->occursIn(plantedBegin, plantedBegin + length))
                        << "length " << length << ", at " << at;
                }
            }
        }
    }
}

// A text that passes the filter at every second place makes the matcher
// search the places it has left linearly: wherever it stands when it gives
// up, the string must be found at every place.
TEST(ContainsString, MatcherFindsTheTextWhereItsFilterPassesEverywhere)
{
    const std::string needle = "ababb";
    std::string text;
    while (text.size() < 6000)
        text += "ab";
    NeedleMatcher byTable(needle), byTheText(needle);
    byTheText.adaptTo(text.data(), text.size());
    for (const NeedleMatcher* matcher : {&byTable, &byTheText}) {
        ASSERT_FALSE(matcher->occursIn(text.data(), text.data() + text.size()));
        for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
            std::string planted = text;
            planted.replace(at, needle.size(), needle);
            ASSERT_TRUE(matcher->occursIn(planted.data(), planted.data() + planted.size()))
                << (matcher == &byTable ? "by the table" : "by the text") << ", at " << at;
        }
    }
}

// A hole reads as NUL bytes: a text without one is looked for in the data
// alone, never across a hole; a text with one reads the holes too.
TEST(ContainsString, HolesOfASparseFile)
{
    TempTree tree;
    const std::string path = tree.path("sparse");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr off_t mebibyte = off_t{1} << 20;
    const std::string before = std::string(4094, 'x') + "ab"; // ends where the hole starts
    const std::string after = "cd the needle\n";
    ASSERT_EQ(::pwrite(fd, before.data(), before.size(), 0), static_cast<ssize_t>(before.size()));
    ASSERT_EQ(::pwrite(fd, after.data(), after.size(), mebibyte), static_cast<ssize_t>(after.size()));
    ASSERT_EQ(::ftruncate(fd, 2 * mebibyte), 0); // and a hole to the end
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    if (st.st_blocks * 512 >= 2 * mebibyte)
        GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"needle", true},
        {"xab", true},
        {"abcd", false}, // a hole lies between
        {"bcd", false},
        {"absent", false},
        {std::string("b\0", 2), true},
        {std::string("\0c", 2), true},
        {std::string("\0\0\0\0", 4), true},
        {std::string("b\0c", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(containsString(c.text, path), c.expected);
    }
}

TEST(ContainsString, UnopenableFilesHoldNothingYetMatchTheEmptyText)
{
    TempTree tree;
    EXPECT_FALSE(containsString("x", tree.path("missing")));
    EXPECT_FALSE(containsString("x", tree.root())); // a directory
    EXPECT_TRUE(containsString("", tree.path("missing")));
}

TEST(ContainsString, EmptyTextDoesNotOpenTheFile)
{
    TempTree tree;
    const std::string locked = tree.file("locked.txt", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const auto seen = testsupport::runUnprivileged([&] {
        std::string answer = containsString("", locked) ? "empty:found " : "empty:missed ";
        answer += containsString("secret", locked) ? "text:found" : "text:missed";
        return answer;
    });
    if (!seen)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    // Unreadable, so it can only be found without being opened.
    EXPECT_EQ(*seen, "empty:found text:missed");
}

TEST(Queues, BlockingQueueOperations)
{
    BlockingQueue<std::string> q;
    EXPECT_EQ(q.deQ_nonempty(), "");
    EXPECT_EQ(q.front(), "");
    q.enQ("a");
    std::string b = "b";
    q.enQ(b);
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.front(), "a");

    BlockingQueue<std::string> copy(q);
    EXPECT_EQ(copy.deQ(), "a");
    EXPECT_EQ(q.size(), 2u);

    BlockingQueue<std::string> assigned;
    assigned.enQ("old");
    assigned = std::move(q);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(assigned.deQ_nonempty(), "a");
    EXPECT_EQ(assigned.deQ_nonempty(), "b");
    EXPECT_EQ(assigned.deQ_nonempty(), "");

    BlockingQueue<std::string> moved(std::move(copy));
    EXPECT_EQ(moved.size(), 1u);
    BlockingQueue<std::string> copied;
    copied = moved;
    moved.clear();
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(copied.deQ_nonempty(), "b");
}

TEST(Queues, FileResultQueueHandsPathsOnInOrder)
{
    FileResultQueue q;
    EXPECT_FALSE(q.hasmore());
    EXPECT_EQ(q.get(), "");
    q.save("one");
    q.save("two");
    EXPECT_TRUE(q.hasmore());
    EXPECT_EQ(q.queueSize(), 2);
    EXPECT_EQ(drain(q), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(q.queueSize(), 0);
}

// The queue stores each string as what it shares with the one before and
// the rest: strings that share nothing, all, or run past each other, with
// NUL bytes and lengths that take several bytes to write, through takes,
// copies and a queue emptied and filled again.
TEST(Queues, StringsComeBackWhateverTheyShare)
{
    const std::string longPath = "/a/" + std::string(300, 'x');
    const std::vector<std::string> strings = {"/root/dir/a.txt",
                                              "/root/dir/b.txt",
                                              "/root/dir/b.txt",
                                              "/root/dir",
                                              "/root/dir/sub/c.txt",
                                              "",
                                              "",
                                              "/other",
                                              std::string("/root/\0nul", 10),
                                              std::string("/root/\0nux", 10),
                                              longPath,
                                              longPath + "y",
                                              longPath.substr(0, 200),
                                              std::string(70000, 'z'),
                                              std::string(70000, 'z') + "!",
                                              "/a"};
    BlockingQueue<std::string> q;
    std::deque<std::string> model;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        q.enQ(strings[i]);
        model.push_back(strings[i]);
        if (i % 3 == 2) { // take one now and then, so takes follow pushes
            EXPECT_EQ(q.front(), model.front());
            EXPECT_EQ(q.deQ_nonempty(), model.front()) << "after push " << i;
            model.pop_front();
        }
        if (i == 8) { // a copy goes on from the same point
            BlockingQueue<std::string> copy(q);
            std::deque<std::string> copyModel = model;
            for (; !copyModel.empty(); copyModel.pop_front())
                EXPECT_EQ(copy.deQ_nonempty(), copyModel.front());
        }
    }
    for (; !model.empty(); model.pop_front())
        EXPECT_EQ(q.deQ_nonempty(), model.front());
    EXPECT_EQ(q.size(), 0u);
    for (const auto& s : strings)
        q.enQ(s);
    for (const auto& s : strings)
        EXPECT_EQ(q.deQ_nonempty(), s);
}

TEST(Queues, BatchesComeOldestFirstAndNeverExceedTheCount)
{
    FileResultQueue q;
    for (const char* path : {"a", "b", "c", "d", "e"})
        q.save(path);
    std::vector<std::string> batch{"left over"};
    const struct {
        std::size_t count;
        std::vector<std::string> expected;
    } takes[] = {{2, {"a", "b"}}, {0, {}}, {1, {"c"}}, {16, {"d", "e"}}, {4, {}}};
    for (const auto& take : takes) {
        q.getSome(take.count, batch);
        EXPECT_EQ(batch, take.expected) << "count " << take.count;
    }
    EXPECT_FALSE(q.hasmore());
}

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

    for (const std::string& missing : {tree.path("missing"), std::string()}) {
        FileResultQueue none;
        FileMgr lister(missing, {"*.*"}, true, &none);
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

TEST(Pipeline, FileMatchingTwoPatternsComesTwice)
{
    TempTree tree;
    tree.file("a.txt", "the search string\n");
    tree.file("b.log", "the search string\n");
    const auto paths = results({tree.root(), {"*.*", "*.txt"}, false, "search", 1});
    ASSERT_EQ(paths.size(), 3u);
    // Pattern by pattern: both files for "*.*", then a.txt again for "*.txt".
    EXPECT_EQ(sorted({paths[0], paths[1]}), sorted({tree.path("a.txt"), tree.path("b.log")}));
    EXPECT_EQ(paths[2], tree.path("a.txt"));
}

TEST(Pipeline, SameSetWithOneAndEightThreads)
{
    TempTree tree;
    std::vector<std::string> expected;
    for (int d = 0; d < 8; ++d)
        for (int f = 0; f < 40; ++f) {
            const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
            const bool holds = (d * 40 + f) % 3 == 0;
            tree.file(name, holds ? "line\nwith needle inside\n" : "line\nnothing\n");
            if (holds)
                expected.push_back(tree.path(name));
        }
    // Listed twice, so two workers may scan one file at once.
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        auto twice = expected;
        twice.insert(twice.end(), expected.begin(), expected.end());
        EXPECT_EQ(sorted(results({tree.root(), {"*.txt", "f*.txt"}, true, "needle", threads})), sorted(twice));
    }
}

TEST(Pipeline, NoWorkersNoResults)
{
    TempTree tree;
    tree.file("a.txt", "hello");
    tree.file("b.txt", "hello");
    for (const int threads : {0, -3}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(results({tree.root(), {"*.*"}, false, "hello", threads}).empty());
        // The listed paths stay where the finder put them.
        FileResultQueue in, out;
        FileMgr finder(tree.root(), {"*.*"}, false, &in);
        TextSearchAsynch pool(&in, &out, "hello", threads);
        pool.start();
        EXPECT_EQ(in.queueSize(), 2);
        EXPECT_FALSE(out.hasmore());
    }
}

TEST(Pipeline, MissingOrEmptyRootGivesNothing)
{
    TempTree tree;
    EXPECT_TRUE(results({tree.path("missing"), {"*.*"}, true, "x", 2}).empty());
    EXPECT_TRUE(results({"", {"*.*"}, true, "x", 2}).empty());
    EXPECT_TRUE(results({tree.root(), {}, true, "x", 2}).empty());
}

TEST(Pipeline, RootHoldingANulListsNothing)
{
    TempTree tree;
    tree.file("tree/a.txt", "x");
    tree.file("tree/sub/b.txt", "x");
    tree.file("x/c.txt", "x");
    // The system reads a path up to the NUL: "tree", at every level anew.
    const std::string root = tree.path("tree") + std::string("\0/../x", 6);
    for (const bool recur : {false, true}) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(recur ? "recursive, " : "") + std::to_string(threads) + " threads");
            EXPECT_TRUE(results({root, {"*.*"}, recur, "x", threads}).empty());
        }
    }
}

TEST(Pipeline, EmptySearchStringFindsEveryListedFileUnopened)
{
    TempTree tree;
    tree.file("readable.txt", "anything");
    const std::string locked = tree.file("locked.txt", "anything");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const auto found = testsupport::runUnprivileged([&] {
        std::string lines;
        for (const auto& path : sorted(results({tree.root(), {"*.txt"}, false, "", 2})))
            lines += path + "\n";
        for (const auto& path : results({tree.root(), {"*.txt"}, false, "anything", 2}))
            lines += "with text: " + path + "\n";
        return lines;
    });
    if (!found)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*found,
              locked + "\n" + tree.path("readable.txt") + "\n" + "with text: " + tree.path("readable.txt") + "\n");
}

TEST(Facade, EchoesTheRootAndDrainsToTheEndMarker)
{
    TempTree tree;
    tree.file("a.txt", "hello");
    TextSearch search;
    EXPECT_EQ(search.getResult(), "");
    testing::internal::CaptureStdout();
    search.setRoot(tree.root());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TextSearch received root: " + tree.root() + "\n");
    search.addFilePatterns("*.txt");
    search.setSearchPatterns("hello");
    search.startSearch();
    EXPECT_EQ(search.getResult(), tree.path("a.txt"));
    EXPECT_EQ(search.getResult(), "");
    EXPECT_EQ(search.getResult(), "");

    // A second search lists and scans again.
    search.startSearch();
    EXPECT_EQ(search.getResult(), tree.path("a.txt"));
    EXPECT_EQ(search.getResult(), "");
}

TEST(Facade, DefaultsSearchTheWorkingDirectoryForTheEmptyString)
{
    TempTree tree;
    tree.file("a.txt", "x");
    tree.file("sub/b.txt", "x");
    const std::string before = FileSystem::Directory::getCurrentDirectory();
    ASSERT_TRUE(FileSystem::Directory::setCurrentDirectory(tree.root()));
    TextSearch search;
    search.addFilePatterns("*.txt");
    search.startSearch();
    std::vector<std::string> paths;
    for (std::string path = search.getResult(); !path.empty(); path = search.getResult())
        paths.push_back(path);
    ASSERT_TRUE(FileSystem::Directory::setCurrentDirectory(before));
    EXPECT_EQ(paths, (std::vector<std::string>{"./a.txt"}));
}
