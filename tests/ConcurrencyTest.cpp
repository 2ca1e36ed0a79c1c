// Many workers on one queue, for the thread sanitizer build above all: a
// tree of thousands of files, listed twice over by two patterns that select
// the same files, so that two workers may scan one file at the same time.
// The results must be the expected multiset, whatever the interleaving.

#include "Exec.h"
#include "FileMgr.h"
#include "FileResultQueue.h"
#include "SearchFileSystem.h"
#include "SearchSupport.h"
#include "TestSupport.h"
#include "TextSearchAsynch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::drain;
using testsupport::results;
using testsupport::sorted;
using testsupport::TempTree;

class Concurrency : public testing::Test {
protected:
    void SetUp() override
    {
        // 40 directories of 100 files: 'a' files hold the string, 'b' files
        // do not; the '.txt' files are selected by both patterns.
        for (int d = 0; d < 40; ++d) {
            for (int f = 0; f < 100; ++f) {
                const bool holds = f % 3 != 0;
                const std::string name = "d" + std::to_string(d) + "/" + (holds ? "a" : "b") + std::to_string(f) +
                                         (f % 2 == 0 ? ".txt" : ".log");
                tree.file("r/" + name, holds ? "line\nthe needle\n" : "line\nno needl\n");
                if (holds)
                    expected.insert(expected.end(), f % 2 == 0 ? 2 : 1, tree.path("r/" + name));
            }
        }
        std::sort(expected.begin(), expected.end());
    }

    TempTree tree;
    std::vector<std::string> expected;
};

TEST_F(Concurrency, FacadeWithManyWorkersGivesTheSameMultiset)
{
    for (const int threads : {1, 7, 64}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        EXPECT_EQ(sorted(results({tree.path("r"), {"*.*", "*.txt"}, true, "needle", threads})), expected);
    }
}

TEST_F(Concurrency, WorkerPoolEmptiesItsInputAndRunsTwice)
{
    FileResultQueue in, out;
    FileMgr finder(&in);
    finder.setRoot(tree.path("r"));
    finder.setRecur(true);
    finder.addPattern("*.*");
    finder.addPattern("*.txt");
    TextSearchAsynch workers(&in, &out, "needle", 128);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        finder.search();
        ASSERT_EQ(in.pending(), 4000u + 2000u);
        workers.start();
        EXPECT_EQ(in.pending(), 0u);
        EXPECT_EQ(sorted(drain(out)), expected);
    }
}

// An exchange with nothing but the four operations every exchange has.
class PlainExchange : public IExchange {
public:
    void save(std::string path) override { paths.push_back(std::move(path)); }
    std::string get() override
    {
        if (next == paths.size())
            return "";
        return std::move(paths[next++]);
    }
    bool hasmore() override { return next != paths.size(); }

    std::vector<std::string> paths;
    std::size_t next = 0;
};

// One worker takes its paths in batches, yet hands the results on in the
// listing order, from our queue and from an exchange that takes one by one.
TEST_F(Concurrency, OneWorkerKeepsTheListingOrderThroughAnyExchange)
{
    FileResultQueue listed;
    FileMgr(tree.path("r"), {"*.*", "*.txt"}, true, &listed);
    const std::vector<std::string> inOrder = drain(listed);
    std::vector<std::string> holding;
    for (const auto& path : inOrder)
        if (path.find("/a") != std::string::npos)
            holding.push_back(path);
    ASSERT_EQ(holding.size(), expected.size());

    FileResultQueue in, out;
    PlainExchange plainIn, plainOut;
    for (const auto& path : inOrder) {
        in.save(path);
        plainIn.save(path);
    }
    TextSearchAsynch(&in, &out, "needle", 1).start();
    TextSearchAsynch(&plainIn, &plainOut, "needle", 1).start();
    EXPECT_EQ(drain(out), holding);
    EXPECT_EQ(plainOut.paths, holding);
    EXPECT_FALSE(plainIn.hasmore());
}

// Hands out one path. Before, it lets the host look at its own pipe while
// a worker is running, and waits until it has.
class WhileAWorkerRuns : public IExchange {
public:
    explicit WhileAWorkerRuns(std::string path) : path_(std::move(path)) {}
    void save(std::string) override {}
    bool hasmore() override { return false; }
    std::size_t pending() override { return 1; }
    std::string get() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_) {
            running_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return looked_; });
            return path_;
        }
        return "";
    }
    void waitForAWorker()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return running_; });
    }
    void looked()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        looked_ = true;
        changed_.notify_all();
    }

private:
    const std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool looked_ = false;
};

// A program that embeds the search closes a pipe while a worker runs: its
// reader sees the end at once, since no thread of the search holds the
// program's descriptors; the worker still reads below its root.
TEST(Embedding, AHostsDescriptorClosedDuringASearchIsClosed)
{
    TempTree tree;
    const std::string file = tree.file("r/a.txt", "needle\n");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    WhileAWorkerRuns in(file);
    FileResultQueue out;
    const FileSystem::Root root(tree.path("r"));
    TextSearchAsynch pool(&in, &out, "needle", 1);
    std::thread search([&] { pool.start(root); });
    in.waitForAWorker();
    ::close(pipeEnds[1]);
    pollfd reader{pipeEnds[0], POLLIN, 0};
    const bool ended = ::poll(&reader, 1, 0) == 1 && (reader.revents & POLLHUP) != 0;
    in.looked();
    search.join();
    ::close(pipeEnds[0]);
    EXPECT_TRUE(ended) << "the pipe's write end stayed open in a worker";
    EXPECT_EQ(drain(out), std::vector<std::string>{file});
}

} // namespace

// A thread that detaches its descriptor table holds descriptors of its own,
// in every build the tests run in, the sanitizers' too: closing a number
// there leaves the caller's descriptor of that number open.
TEST(DescriptorTable, ADetachedThreadClosesOnlyItsOwn)
{
    TempTree tree;
    const std::string file = tree.file("f", "x");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread([fd] {
        FileSystem::detachDescriptorTable(nullptr);
        ::close(fd);
    }).join();
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
    ::close(fd);
}
