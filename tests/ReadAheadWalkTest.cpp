// The read-ahead walk on its own: helpers reading ahead on a tree of
// uneven depth and width, an exchange too busy to take paths at once, and
// helpers that cannot be started once the walk runs, change nothing of what
// the walk saves, or in which order.

#include "ReadAheadWalk.h"
#include "IExchange.h"
#include "PatternLookup.h"
#include "SearchFileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

namespace {

class Recorder : public IExchange {
public:
    void save(std::string path) override { paths.push_back(std::move(path)); }
    std::string get() override { return ""; }
    bool hasmore() override { return false; }
    // Busy, as a queue whose lock a worker holds, on all but every
    // `takesEvery`th try; 0: on every try.
    bool trySaveAll(std::vector<std::string>& some) override
    {
        ++tries;
        if (takesEvery == 0 || tries % takesEvery != 0)
            return false;
        saveAll(some);
        return true;
    }

    int takesEvery = 1;
    int tries = 0;
    std::vector<std::string> paths;
};

// From its first save on, the system gives no thread more, to any thread:
// the first helper, started once the root was listed, may run; those it
// would start later cannot.
class RefusingThreadsOnceSaving : public Recorder {
public:
    bool trySaveAll(std::vector<std::string>& some) override
    {
        if (!refusing_) {
            testsupport::refuseThreads(EAGAIN);
            refusing_ = true;
        }
        return Recorder::trySaveAll(some);
    }

private:
    bool refusing_ = false;
};

// Depth first and pre-order, one directory at a time: what the walk must give.
void reference(const std::string& path, const FileSystem::PatternLookup& patterns, std::vector<std::string>& out,
               const FileSystem::PatternLookup* excluded = nullptr)
{
    FileSystem::ListingBuffer buffer;
    const auto visit = FileSystem::DirectoryReader::visit(path, patterns, true, buffer, nullptr, excluded);
    for (const auto& name : visit.matches)
        out.push_back(path + "/" + name);
    for (const auto& name : visit.subdirectories)
        reference(path + "/" + name, patterns, out, excluded);
}

} // namespace

TEST(ReadAheadWalk, UnevenTreeComesInWalkOrderWithAnyHelpersAndABusyExchange)
{
    testsupport::TempTree tree;
    // A deep chain with side branches at every level, beside a wide
    // directory: directories waiting at many depths at once.
    std::string chain = "chain";
    for (int depth = 0; depth < 40; ++depth) {
        tree.file(chain + "/side" + std::to_string(depth % 3) + "/x.txt");
        tree.file(chain + "/f.txt");
        chain += "/c" + std::to_string(depth);
    }
    for (int i = 0; i < 300; ++i)
        tree.file("wide/w" + std::to_string(i) + (i % 7 == 0 ? "/deeper/y.txt" : "/y.txt"));
    tree.file("top.txt");
    tree.file("top.md");

    const FileSystem::PatternLookup patterns({"*.txt", "*.*"});
    std::vector<std::string> expected;
    reference(tree.root(), patterns, expected);
    ASSERT_EQ(expected.size(), 2u * (40 + 40 + 300 + 1) + 1);

    const FileSystem::Root root(tree.root());
    for (int helpers : {0, 1, 3, 7})
        for (int takesEvery : {1, 3, 0}) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers, the exchange taking 1 try in " +
                         std::to_string(takesEvery));
            Recorder saved;
            saved.takesEvery = takesEvery;
            std::vector<std::string> unreadable;
            ReadAheadWalk(root, patterns, nullptr, helpers).run(saved, [&](const std::string& path, int) {
                unreadable.push_back(path);
            });
            ASSERT_EQ(saved.paths, expected);
            ASSERT_TRUE(unreadable.empty());
        }
}

// Directories many times wider than the blocks the walk keeps their
// subdirectories in, one inside another, with subtrees and left-out
// directories in every block: helpers claim across the blocks' edges, in
// two wide listings at once, while the walk is still in an earlier block.
TEST(ReadAheadWalk, WideDirectoriesComeInWalkOrderAcrossTheirBlocks)
{
    testsupport::TempTree tree;
    for (int i = 0; i < 1100; ++i) {
        const std::string sub = "wide/s" + std::to_string(i);
        if (i % 97 == 0)
            tree.file(sub + "/skip/hidden.txt");
        else if (i % 131 == 0)
            tree.file(sub + "/deep/er/y.txt");
        else
            tree.file(sub + "/y.txt");
    }
    for (int i = 0; i < 600; ++i)
        tree.file("wide/s500/inner/i" + std::to_string(i) + "/z.txt");
    const FileSystem::PatternLookup patterns({"*.txt"});
    const FileSystem::PatternLookup excluded({"skip"});
    std::vector<std::string> expected;
    reference(tree.root(), patterns, expected, &excluded);
    ASSERT_EQ(expected.size(), 1100u - 12 + 600);

    const FileSystem::Root root(tree.root());
    for (int helpers : {0, 1, 4, 9}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        Recorder saved;
        ReadAheadWalk(root, patterns, &excluded, helpers).run(saved, [](const std::string&, int) {});
        ASSERT_EQ(saved.paths, expected);
    }
}

TEST(ReadAheadWalk, HelpersRefusedOnceTheWalkRunsLeaveItWhole)
{
#ifdef VESSRIN_TSAN
    GTEST_SKIP() << "the thread sanitizer's runtime needs threads of its own";
#else
    testsupport::TempTree tree;
    // Many directories waiting at once: each helper wants another.
    tree.file("top.txt");
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 4; ++j)
            tree.file("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f.txt");
    const FileSystem::PatternLookup patterns({"*.*"});
    std::vector<std::string> expected;
    reference(tree.root(), patterns, expected);
    ASSERT_EQ(expected.size(), 1u + 60 * 4);

    for (const int helpers : {1, 7}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        const std::string outcome = testsupport::runInChild([&] {
            const FileSystem::Root root(tree.root());
            RefusingThreadsOnceSaving saved;
            std::string unreadable;
            ReadAheadWalk(root, patterns, nullptr, helpers).run(saved, [&](const std::string& path, int) {
                unreadable += path + "\n";
            });
            if (saved.paths != expected)
                return "saved " + std::to_string(saved.paths.size()) + " of " + std::to_string(expected.size()) +
                       (saved.paths.size() == expected.size() ? ", in another order" : "");
            return unreadable.empty() ? std::string("whole") : "unreadable: " + unreadable;
        });
        EXPECT_EQ(outcome, "whole");
    }
#endif
}
