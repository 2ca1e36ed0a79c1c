// The pipeline as a whole and its facade TextSearch.

#include "Exec.h"
#include "FileMgr.h"
#include "FileResultQueue.h"
#include "FileSystem.h"
#include "SearchFileSystem.h"
#include "SearchSupport.h"
#include "TestSupport.h"
#include "TextSearchAsynch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using testsupport::results;
using testsupport::sorted;
using testsupport::TempTree;

TEST(Pipeline, FileMatchingTwoPatternsComesTwice)
{
    TempTree tree;
    tree.file("a.txt", "the search string\n");
    tree.file("b.log", "the search string\n");
    // One worker, so that the results come in the order of the listing and the third can be told
    // from the first two.
    const auto paths = results({tree.root(), {"*.*", "*.txt"}, false, "search", 1});
    // Must stop the test on failure, since the lines below index three elements.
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
            // Numbers the files 0 to 319 and puts the text in each third one: 0, 3, up to 318,
            // which makes 107 files. The counter runs across directories, so the hits fall on
            // different file numbers in each.
            const bool holds = (d * 40 + f) % 3 == 0;
            tree.file(name, holds ? "line\nwith needle inside\n" : "line\nnothing\n");
            if (holds)
                expected.push_back(tree.path(name));
        }
    // Listed twice, so two workers may scan one file at once.
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        // Both patterns select each of these files, so each of the 107 paths is due twice, 214 in
        // all. A path lost or handed out once too often shows up as a difference.
        auto twice = expected;
        twice.insert(twice.end(), expected.begin(), expected.end());
        // Sorted on both sides, because several workers finish in no fixed order.
        EXPECT_EQ(sorted(results({tree.root(), {"*.txt", "f*.txt"}, true, "needle", threads})), sorted(twice));
    }
}

TEST(Pipeline, FewerThanOneThreadIsRefused)
{
    TempTree tree;
    tree.file("a.txt", "hello");
    tree.file("b.txt", "hello");
    for (const int threads : {0, -3}) {
        SCOPED_TRACE(threads);
        EXPECT_THROW(results({tree.root(), {"*.*"}, false, "hello", threads}), std::invalid_argument);
        // The pool itself starts no worker, and the listed paths stay where
        // the finder put them.
        FileResultQueue in, out;
        FileMgr finder(tree.root(), {"*.*"}, false, &in);
        TextSearchAsynch pool(&in, &out, "hello", threads);
        // Unlike the search as a whole, the pool does not throw on such a count: start returns,
        // and the two checks below show that nothing was taken or produced.
        pool.start();
        EXPECT_EQ(in.queueSize(), 2);
        EXPECT_FALSE(out.hasmore());
    }
}

TEST(Pipeline, RootThatCannotBeSearchedThrows)
{
    TempTree tree;
    tree.file("tree/a.txt", "x");
    tree.file("x/c.txt", "x");
    const std::string file = tree.file("file.txt", "x");
    const struct {
        const char* what;
        // A std::string, because one root holds a NUL. Its literal is built with the explicit
        // length 6, since reading it as a C string would end at its first character.
        std::string root;
        int error;
        std::string shown; // the root as the error's text shows it
    } cases[] = {
        {"missing", tree.path("missing"), ENOENT, tree.path("missing")},
        {"empty", "", ENOENT, ""},
        {"a file", file, ENOTDIR, file},
        {"a file as a directory", file + "/", ENOTDIR, file + "/"},
        // The system would read it up to the NUL, "tree", at every level anew.
        {"holding a NUL", tree.path("tree") + std::string("\0/../x", 6), ENOENT, tree.path("tree") + "\\0/../x"},
    };
    for (const auto& c : cases) {
        // Recursion and thread count are crossed, so each root is tried four times and must fail
        // in the same way each time.
        for (const bool recur : {false, true}) {
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(std::string(c.what) + (recur ? ", recursive, " : ", ") + std::to_string(threads));
                try {
                    results({c.root, {"*.*"}, recur, "x", threads});
                    // Reached only when the search returned normally; without it, a missing
                    // exception would pass unnoticed.
                    ADD_FAILURE() << "no exception";
                } catch (const std::system_error& e) {
                    // Error codes are equal only if the category is too, so the error has to carry
                    // the generic category, not just the right errno.
                    EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
                    // The text is compared whole. A NUL in the root is shown as a backslash and a
                    // zero, so the message does not break off at that point.
                    EXPECT_EQ(std::string(e.what()),
                              "cannot search " + c.shown + ": " + std::generic_category().message(c.error));
                }
            }
        }
    }
    // A root that can be searched but holds nothing to list is no error.
    EXPECT_TRUE(results({tree.path("tree"), {}, true, "x", 2}).empty());
    // An existing directory without files is a search that finds nothing, unlike the missing roots
    // above.
    EXPECT_TRUE(results({tree.dir("empty"), {"*.*"}, true, "x", 2}).empty());
}

TEST(Pipeline, EmptySearchStringFindsEveryListedFileUnopened)
{
    TempTree tree;
    tree.file("readable.txt", "anything");
    const std::string locked = tree.file("locked.txt", "anything");
    // With mode 0 the file cannot be opened by an ordinary user. Root passes over such modes,
    // which is why the search below runs unprivileged.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const auto found = testsupport::runUnprivileged([&] {
        std::string lines;
        // With an empty search string the locked file is a result as well, which it could not be
        // if its content had to be read.
        for (const auto& path : sorted(results({tree.root(), {"*.txt"}, false, "", 2})))
            lines += path + "\n";
        // The same tree with a text to look for: now the files are opened, and only the readable
        // one remains.
        for (const auto& path : results({tree.root(), {"*.txt"}, false, "anything", 2}))
            lines += "with text: " + path + "\n";
        return lines;
    });
    // Without an unprivileged user the modes would prove nothing, so the test is skipped instead
    // of passed.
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
    // Asking before any search gives the end marker at once, rather than waiting for a result.
    EXPECT_EQ(search.getResult(), "");
    // The capture spans setRoot alone, so the echo has to be written by that call and not later by
    // startSearch.
    testing::internal::CaptureStdout();
    search.setRoot(tree.root());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TextSearch received root: " + tree.root() + "\n");
    search.addFilePatterns("*.txt");
    search.setSearchPatterns("hello");
    search.startSearch();
    EXPECT_EQ(search.getResult(), tree.path("a.txt"));
    EXPECT_EQ(search.getResult(), "");
    // The end marker can be read repeatedly: a caller who asks once more gets it again and does
    // not block.
    EXPECT_EQ(search.getResult(), "");

    // A second search lists and scans again.
    search.startSearch();
    // Root, patterns and text carry over from the first search, and the end marker already read
    // does not end the second one early.
    EXPECT_EQ(search.getResult(), tree.path("a.txt"));
    EXPECT_EQ(search.getResult(), "");
}

// The setters beside the five: the letter case of the search string, and the
// directories left out. Both are off unless set.
TEST(Facade, IgnoresCaseAndExcludesDirectoriesWhenSet)
{
    TempTree tree;
    tree.file("a.txt", "Needle\n");
    tree.file("b.txt", "needle\n");
    tree.file("c.txt", "NEEDLE\n");
    // Spelled with the digit 1, so it differs by more than letter case and must stay out even when
    // case is ignored.
    tree.file("d.txt", "need1e\n");
    // A ".git" directory at two depths, one with a further level inside, and "out.d" for the
    // extension pattern. The file ".gitignore" only begins like an excluded name and has to be
    // found.
    for (const char* name : {"top/.git/a.txt", "top/src/.git/x/a.txt", "top/src/a.txt", "top/out.d/a.txt",
                             "top/keep/a.txt", "top/.gitignore"})
        tree.file(name, "needle\n");
    const std::string top = tree.path("top");
    // Takes the names by value, since it turns them into full paths in place, and sorts them to
    // compare with sorted results.
    const auto in = [&](std::vector<std::string> names) {
        for (auto& name : names)
            name = tree.path(name);
        return sorted(names);
    };
    const auto everyFileOfTop = in({"top/.git/a.txt", "top/src/.git/x/a.txt", "top/src/a.txt", "top/out.d/a.txt",
                                    "top/keep/a.txt", "top/.gitignore"});
    struct {
        const char* what;
        // Rows that give only five values leave letter case and exclusions at the defaults of the
        // struct, which is how the "by default" rows test them.
        testsupport::SearchSetup search;
        std::vector<std::string> expected;
    } const cases[] = {
        {"case exact by default", {tree.root(), {"*.txt"}, false, "needle", 2}, in({"b.txt"})},
        {"case ignored", {tree.root(), {"*.txt"}, false, "needle", 2, true}, in({"a.txt", "b.txt", "c.txt"})},
        {"nothing excluded by default", {top, {"*.*"}, true, "needle", 3}, everyFileOfTop},
        {"excluded at every depth, by name and by extension",
         {top, {"*.*"}, true, "needle", 3, false, {".git", "*.d"}},
         in({"top/src/a.txt", "top/keep/a.txt", "top/.gitignore"})},
        {"excluded with one thread as with several",
         {top, {"*.*"}, true, "needle", 1, false, {".git", "*.d"}},
         in({"top/src/a.txt", "top/keep/a.txt", "top/.gitignore"})},
        {"the root is no directory below it",
         {tree.path("top/.git"), {"*.*"}, true, "needle", 2, false, {".git"}},
         in({"top/.git/a.txt"})},
        {"a pattern that selects no directory", {top, {"*.*"}, true, "needle", 2, false, {"*.txt"}}, everyFileOfTop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sorted(results(c.search)), c.expected);
    }

    // The last value set counts.
    TextSearch search;
    search.setRootQuietly(tree.root());
    search.addFilePatterns("*.txt");
    // Ignoring case, this text would be found in a.txt, b.txt and c.txt. Only c.txt comes out, so
    // the later false has replaced the true.
    search.setSearchPatterns("NEEDLE");
    search.setIgnoreCase(true);
    search.setIgnoreCase(false);
    search.startSearch();
    EXPECT_EQ(search.getResult(), tree.path("c.txt"));
    EXPECT_EQ(search.getResult(), "");
}

TEST(Facade, DefaultsSearchTheWorkingDirectoryForTheEmptyString)
{
    TempTree tree;
    tree.file("a.txt", "x");
    tree.file("sub/b.txt", "x");
    // The working directory belongs to the whole process, so it is remembered here and put back
    // before the results are checked.
    const std::string before = FileSystem::Directory::getCurrentDirectory();
    ASSERT_TRUE(FileSystem::Directory::setCurrentDirectory(tree.root()));
    TextSearch search;
    search.addFilePatterns("*.txt");
    // Only the patterns were set. Root, recursion, text and thread count are left at what the
    // facade starts with.
    search.startSearch();
    std::vector<std::string> paths;
    for (std::string path = search.getResult(); !path.empty(); path = search.getResult())
        paths.push_back(path);
    ASSERT_TRUE(FileSystem::Directory::setCurrentDirectory(before));
    // The leading "./" shows that the root was ".", and the absence of sub/b.txt shows that
    // subdirectories were not entered. The file holds just "x" and is still found, as the text is
    // empty.
    EXPECT_EQ(paths, (std::vector<std::string>{"./a.txt"}));
}

// A tree with places an unprivileged user cannot read, beside what the
// search leaves out by design; each case is searched through the facade as
// that user.
TEST(Facade, WhatCannotBeReadIsHandedOutBesideTheResults)
{
    TempTree tree;
    const std::string root = tree.dir("r");
    tree.file("r/ok.txt", "needle\n");
    tree.file("r/sub/deep.txt", "needle\n");
    const std::string locked = tree.file("r/locked.txt", "needle\n");
    tree.file("r/closed/inside.txt", "needle\n");
    tree.file("r/unsearchable/listed.txt", "needle\n");
    tree.file("r/unsearchable/below/hidden.txt", "needle\n");
    // This link, the dangling one and the FIFO match "*.txt" but appear neither among the results
    // nor among the unreadable places: they are passed over, not failed on.
    tree.symlink(tree.path("r/locked.txt"), "r/link.txt");
    tree.symlink(tree.path("nowhere"), "r/dangling.txt");
    // Opening a FIFO to read waits for a writer by default, so a search that opened it that way
    // would hang here.
    ASSERT_EQ(::mkfifo(tree.path("r/fifo.txt").c_str(), 0666), 0);
    // The modes change only after the whole tree is built, since an ordinary user could not create
    // files below a closed directory.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::chmod(tree.path("r/closed").c_str(), 0), 0);
    // Readable but not searchable: its names list, nothing in it opens.
    ASSERT_EQ(::chmod(tree.path("r/unsearchable").c_str(), 0644), 0);

    const std::string denied = ": " + std::generic_category().message(EACCES);
    const struct {
        const char* what;
        testsupport::SearchSetup search;
        std::vector<std::string> results;
        // A file counts once for each pattern that lists it, a directory once in all. With "*.txt"
        // and "*.*", locked.txt is due twice but "closed" once. Without recursion "closed" is not
        // entered and so not reported.
        std::vector<std::string> unreadable;
    } cases[] = {
        {"recursive, one thread",
         {root, {"*.txt"}, true, "needle", 1},
         {root + "/ok.txt", root + "/sub/deep.txt"},
         {root + "/closed" + denied, root + "/locked.txt" + denied, root + "/unsearchable/below" + denied,
          root + "/unsearchable/listed.txt" + denied}},
        {"recursive, four threads",
         {root, {"*.txt", "*.*"}, true, "needle", 4},
         {root + "/ok.txt", root + "/ok.txt", root + "/sub/deep.txt", root + "/sub/deep.txt"},
         {root + "/closed" + denied, root + "/locked.txt" + denied, root + "/locked.txt" + denied,
          root + "/unsearchable/below" + denied, root + "/unsearchable/listed.txt" + denied,
          root + "/unsearchable/listed.txt" + denied}},
        {"the empty string opens no file",
         {root, {"*.txt"}, true, "", 2},
         {root + "/locked.txt", root + "/ok.txt", root + "/sub/deep.txt", root + "/unsearchable/listed.txt"},
         {root + "/closed" + denied, root + "/unsearchable/below" + denied}},
        {"no recursion", {root, {"*.*"}, false, "needle", 1}, {root + "/ok.txt"}, {root + "/locked.txt" + denied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = testsupport::runUnprivileged([&] {
            TextSearch search;
            Unreadable place;
            // Asked before any search, there is nothing to wait for, so the answer has to be the
            // end.
            std::string lines = search.getUnreadable(place) == TextSearch::Take::end ? "end\n" : "not the end\n";
            testsupport::setUp(search, c.search);
            search.startSearch();
            std::vector<std::string> paths;
            // Takes the results up to the end marker first, so the search has handed out its last
            // path before the unreadable places are read.
            for (std::string path = search.getResult(); !path.empty(); path = search.getResult())
                paths.push_back(path);
            for (const auto& path : sorted(paths))
                lines += path + "\n";
            // Divides the two lists, so a path that wandered from one to the other would change
            // the text.
            lines += "--\n";
            std::vector<std::string> unreadable;
            TextSearch::Take take;
            // Stops at any answer other than taken; the value it stopped on is kept, and the last
            // line tells the end apart from the rest.
            while ((take = search.getUnreadable(place)) == TextSearch::Take::taken)
                unreadable.push_back(place.path + ": " + place.reason.message());
            for (const auto& line : sorted(unreadable))
                lines += line + "\n";
            return lines + (take == TextSearch::Take::end ? "end\n" : "not the end\n");
        });
        if (!found)
            GTEST_SKIP() << "cannot run as an unprivileged user here";
        // The end before any search, the results, what could not be read,
        // and the end once every one was taken.
        std::string expected = "end\n";
        for (const auto& path : sorted(c.results))
            expected += path + "\n";
        expected += "--\n";
        for (const auto& line : sorted(c.unreadable))
            expected += line + "\n";
        EXPECT_EQ(*found, expected + "end\n");
    }

    // The root itself, unreadable: no search at all.
    const auto refused = testsupport::runUnprivileged([&] {
        try {
            results({tree.path("r/closed"), {"*.*"}, true, "needle", 2});
        } catch (const std::system_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    });
    // Stops if there is no unprivileged run to look at, since the next line dereferences the
    // result.
    ASSERT_TRUE(refused);
    // An unreadable root throws like a missing one, while the unreadable directories below the
    // root were only reported beside the results.
    EXPECT_EQ(*refused, "cannot search " + tree.path("r/closed") + denied);
}

// An embedder's thread with a small stack searches a tree far deeper than
// such a stack could hold a call per level for, with openat2 and without,
// listing on that thread alone or with helpers; searchEach lists on a thread
// of the search's own, whose stack is small too.
TEST(Facade, TreeThirtyThousandDirectoriesDeepOnASmallStack)
{
    TempTree tree("/dev/shm");
    const std::vector<std::string> expected = testsupport::makeDeepChain(tree.path("r"), 30000, 5000);
    std::string listed;
    // Keeps the order in which the chain was returned, because a single worker must reproduce it
    // exactly.
    for (const auto& path : expected)
        listed += path + "\n";
    struct Case {
        int refused; // the errno openat2 fails with, or 0
        int threads;
        bool handedOn; // searchEach rather than startSearch
    };
    for (const Case c : {Case{0, 1, false}, Case{0, 4, false}, Case{ENOSYS, 1, false}, Case{ENOSYS, 4, false},
                         Case{0, 1, true}, Case{ENOSYS, 4, true}}) {
        SCOPED_TRACE(std::string(c.refused == 0 ? "openat2, " : "no openat2, ") + std::to_string(c.threads) +
                     " threads" + (c.handedOn ? ", searchEach" : ""));
        // Each case runs in a child process, so that refusing openat2 ends with it: the fifth case
        // needs the call again after two cases without it.
        const std::string found = testsupport::runInChild([&] {
            // ENOSYS is what a kernel that lacks the call answers, so this stands for an older
            // system.
            if (c.refused != 0)
                testsupport::refuseOpenat2(c.refused);
            std::string paths;
            // 256 KiB are 262144 bytes, less than nine for each of the 30000 levels, so one nested
            // call per level would overflow the stack long before the bottom.
            testsupport::onThreadWithStack(256 * 1024, [&] {
                const testsupport::SearchSetup s{tree.path("r"), {"*.*"}, true, "needle", c.threads};
                if (!c.handedOn) {
                    for (const auto& path : results(s))
                        paths += path + "\n";
                    // Leaves only the function run on the small thread; the paths were collected
                    // in the outer string and are returned below.
                    return;
                }
                TextSearch search;
                testsupport::setUp(search, s);
                search.searchEach([&](const std::string& path) { paths += path + "\n"; });
            });
            return paths;
        });
        // One worker has to keep the listing order, also through searchEach. With four only the
        // set of paths is fixed, so both sides are sorted.
        if (c.threads == 1)
            EXPECT_EQ(found, listed);
        else
            EXPECT_EQ(sorted(testsupport::splitLines(found)), sorted(expected));
    }
}

// Deep directories are listed from the one above, held open, by their names
// alone; a glob that holds a '/' still judges each file by its whole path
// below the root, whichever thread lists its directory.
TEST(Facade, GlobsWithADirectoryJudgeDeepFilesByTheirPaths)
{
    TempTree tree;
    std::string chain;
    for (int level = 0; level < 60; ++level)
        chain += "d/";
    std::vector<std::string> expected;
    for (int c = 0; c < 8; ++c) {
        const std::string top = "c" + std::to_string(c) + "/";
        expected.push_back(tree.file(top + chain + "f.txt", "needle\n"));
        // One level deeper than the wanted file, and the next is far above it. All three are named
        // f.txt and hold the text, so only the path below the root can tell them apart.
        tree.file(top + chain + "d/f.txt", "needle\n");
        tree.file(top + "f.txt", "needle\n");
    }
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // The pattern list is left empty, so the glob alone selects.
        testsupport::SearchSetup s{tree.root(), {}, true, "needle", threads};
        // The star stands for one name, c0 to c7, and the 60 levels are spelled out. Of the 24
        // files made, the 8 at exactly that depth match.
        s.globs = {"c*/" + chain + "f.txt"};
        EXPECT_EQ(sorted(results(s)), sorted(expected));
    }
}
