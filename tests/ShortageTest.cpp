// The platform runs short of descriptors or memory under a search, or a
// thread of it throws: the search gives its whole answer or throws to its
// caller once every thread has ended; it never takes a file it could not
// open for want of a descriptor for one without the text, and a failing
// thread never ends the process.

#include "Exec.h"
#include "FileMgr.h"
#include "FileResultQueue.h"
#include "SearchSupport.h"
#include "TestSupport.h"
#include "TextSearchAsynch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using testsupport::TempTree;

// While armed, every allocation fails on every thread but the one that
// armed it: the threads a search starts have no memory, its caller has.
std::atomic<bool> othersHaveNoMemory{false};
std::thread::id armingThread;

// While armed, allocations are counted on every thread, and the one that
// finds none left fails: the countdown then stops.
std::atomic<long> allocationsLeft{-1};
std::atomic<long> allocationsMade{0};

class OneAllocationFails {
public:
    // `after` allocations succeed, the next fails.
    explicit OneAllocationFails(long after)
    {
        allocationsMade = 0;
        allocationsLeft = after;
    }
    ~OneAllocationFails() { allocationsLeft = -1; }
    OneAllocationFails(const OneAllocationFails&) = delete;
    OneAllocationFails& operator=(const OneAllocationFails&) = delete;
};

class NoMemoryForOtherThreads {
public:
    NoMemoryForOtherThreads()
    {
        armingThread = std::this_thread::get_id();
        othersHaveNoMemory = true;
    }
    ~NoMemoryForOtherThreads() { othersHaveNoMemory = false; }
    NoMemoryForOtherThreads(const NoMemoryForOtherThreads&) = delete;
    NoMemoryForOtherThreads& operator=(const NoMemoryForOtherThreads&) = delete;
};

// A tree of `directories` directories of `files` files, each holding the text.
std::vector<std::string> makeTree(TempTree& tree, int directories, int files)
{
    std::vector<std::string> paths;
    for (int d = 0; d < directories; ++d)
        for (int f = 0; f < files; ++f)
            paths.push_back(tree.file("r/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "needle\n"));
    return paths;
}

// The lowest descriptor number free now: a limit of it leaves no descriptor
// to be had, one more leaves one.
rlim_t lowestFreeDescriptor()
{
    const int fd = ::dup(0);
    ::close(fd);
    return static_cast<rlim_t>(fd);
}

// Leaves `left` descriptors free in the process's own table; none at all
// can be opened with `left` below 0.
constexpr rlim_t noneAtAll = 0;
rlim_t descriptorLimit(int left)
{
    return left < 0 ? noneAtAll : lowestFreeDescriptor() + static_cast<rlim_t>(left);
}

// What `search` did when it ran out of descriptors: "results N", or the
// errno and text of the std::system_error it threw. `search` gets a
// function that leaves only `left` descriptors free (see descriptorLimit)
// until it returns. The undefined-behaviour sanitizer checks each
// polymorphic type once, through a pipe of its own: the same search, and
// the error that it may throw, are made once before without any limit.
template <typename Run> std::string outcomeWithDescriptorsLeft(int left, Run search)
{
    search([] {});
    (void)std::system_error(EMFILE, std::generic_category(), "").what();
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    const auto limit = [&] {
        const rlimit few{descriptorLimit(left), original.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &few);
    };
    std::exception_ptr failure;
    int results = 0;
    try {
        results = search(limit);
    } catch (...) {
        failure = std::current_exception();
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
    if (!failure)
        return "results " + std::to_string(results);
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        return std::to_string(e.code().value()) + " " + e.what();
    }
}

// How many results a search finds, through startSearch and getResult, or
// handed on one by one (searchEach).
int searchThrough(const std::string& root, bool recur, int threads, bool eachAsFound = false)
{
    TextSearch t;
    t.setRoot(root);
    t.setRecur(recur);
    t.addFilePatterns("*.*");
    t.setSearchPatterns("needle");
    t.setThreadCount(threads);
    int results = 0;
    try {
        if (eachAsFound) {
            t.searchEach([&](const std::string&) { ++results; });
            return results;
        }
        t.startSearch();
    } catch (const std::bad_alloc& e) {
        // Said as a program's user reads it: what ran short, and while doing what.
        EXPECT_EQ(std::string(e.what()).rfind("out of memory while ", 0), 0u) << e.what();
        throw;
    }
    while (!t.getResult().empty())
        ++results;
    return results;
}

TEST(Shortage, NoDescriptorLeftFailsTheListing)
{
    TempTree tree;
    makeTree(tree, 3, 2);
    const std::string root = tree.path("r");
    for (const bool recur : {false, true}) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(recur ? "recursive, " : "") + std::to_string(threads) + " threads");
            const std::string what = testsupport::runInChild([&] {
                return outcomeWithDescriptorsLeft(0, [&](const auto& limit) {
                    limit();
                    return searchThrough(root, recur, threads);
                });
            });
            EXPECT_EQ(what, std::to_string(EMFILE) + " cannot open the directory " + root + ": " +
                                std::generic_category().message(EMFILE));
        }
    }
}

TEST(Shortage, NoDescriptorLeftFailsTheScan)
{
    TempTree tree;
    makeTree(tree, 1, 20);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string what = testsupport::runInChild([&] {
            // A worker's own table holds none of the process's descriptors:
            // only a limit of none at all binds it as well.
            return outcomeWithDescriptorsLeft(-1, [&](const auto& limit) {
                FileResultQueue in;
                FileResultQueue out;
                const FileMgr listing(tree.path("r/d0"), {"*.txt"}, false, &in);
                limit();
                TextSearchAsynch(&in, &out, "needle", threads).start();
                return out.queueSize();
            });
        });
        const std::string expected = std::to_string(EMFILE) + " cannot open the file " + tree.path("r/d0/f");
        EXPECT_EQ(what.substr(0, expected.size()), expected) << what;
        EXPECT_NE(what.find(": " + std::generic_category().message(EMFILE)), std::string::npos) << what;
    }
}

// Threads that share the one descriptor left (the thread sanitizer's build
// shares one table among them all) meet the limit at any open, in the walk
// or in the scan: never is a result lost.
TEST(Shortage, OneDescriptorLeftGivesTheWholeAnswerOrFails)
{
    TempTree tree;
    const auto files = makeTree(tree, 30, 10);
    for (const int threads : {1, 4, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string what = testsupport::runInChild([&] {
            return outcomeWithDescriptorsLeft(1, [&](const auto& limit) {
                limit();
                return searchThrough(tree.path("r"), true, threads);
            });
        });
        if (what.rfind(std::to_string(EMFILE) + " cannot open the ", 0) != 0) {
            EXPECT_EQ(what, "results " + std::to_string(files.size()));
        }
    }
}

// With no thread to be had, the calling thread lists and scans alone, and
// the answer is whole.
TEST(Shortage, WithoutAnyThreadTheCallingThreadSearches)
{
#ifdef VESSRIN_TSAN
    GTEST_SKIP() << "the thread sanitizer's runtime needs threads of its own";
#else
    TempTree tree;
    const auto files = makeTree(tree, 3, 2);
    for (const int error : {EAGAIN, EPERM})
        for (const bool recur : {false, true})
            for (const bool eachAsFound : {false, true}) {
                SCOPED_TRACE(std::string(std::strerror(error)) + (recur ? ", recursive" : "") +
                             (eachAsFound ? ", each as found" : ""));
                const std::string what = testsupport::runInChild([&] {
                    try {
                        testsupport::refuseThreads(error);
                        return "results " +
                               std::to_string(searchThrough(tree.path(recur ? "r" : "r/d0"), recur, 4, eachAsFound));
                    } catch (const std::exception& e) {
                        return std::string(e.what());
                    }
                });
                EXPECT_EQ(what, "results " + std::to_string(recur ? files.size() : 2));
            }
#endif
}

// Gives one path again and again, up to `supply` times.
class EndlessInput : public IExchange {
public:
    EndlessInput(std::string path, int supply) : path_(std::move(path)), left_(supply) {}
    void save(std::string) override {}
    std::string get() override { return left_.fetch_sub(1) > 0 ? path_ : std::string(); }
    bool hasmore() override { return left_ > 0; }
    std::size_t pending() override { return static_cast<std::size_t>(std::max(left_.load(), 0)); }
    int left() const { return left_; }

private:
    const std::string path_;
    std::atomic<int> left_;
};

// Refuses the first path saved, takes the others.
class FailingOutput : public IExchange {
public:
    void save(std::string) override
    {
        if (saves_.fetch_add(1) == 0)
            throw std::runtime_error("no room for results");
    }
    std::string get() override { return ""; }
    bool hasmore() override { return false; }

private:
    std::atomic<int> saves_{0};
};

TEST(Shortage, AFailingWorkerStopsTheOthersAndStartThrowsIt)
{
    TempTree tree;
    const std::string file = tree.file("f.txt", "needle\n");
    constexpr int supply = 1000000;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EndlessInput in(file, supply);
        FailingOutput out;
        TextSearchAsynch workers(&in, &out, "needle", threads);
        EXPECT_EQ(testsupport::runtimeErrorOf([&] { workers.start(); }), "no room for results");
        // The others stopped: without that, they would have scanned all.
        EXPECT_GT(in.left(), supply / 2);
    }
}

// The walk's own failure (here the exchange's, on the calling thread) stops
// the helpers that read ahead of it.
TEST(Shortage, AFailingWalkStopsItsHelpers)
{
    TempTree tree;
    makeTree(tree, 40, 3);
    FailingOutput out;
    FileMgr finder(&out);
    finder.setRoot(tree.path("r"));
    finder.addPattern("*.*");
    finder.setRecur(true);
    finder.setListingThreads(4);
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { finder.search(); }), "no room for results");
}

TEST(Shortage, ThreadsWithoutMemoryFailTheSearch)
{
#ifdef VESSRIN_TSAN
    GTEST_SKIP() << "the thread sanitizer's operator new cannot be replaced to fail";
#else
    TempTree tree;
    const auto files = makeTree(tree, 20, 3);
    struct Case {
        const char* name;
        bool recur;
        int threads;
    } const cases[] = {
        {"listing helpers", true, 4},
        {"workers", false, 4},
        {"one worker", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextSearch t;
        t.setRoot(c.recur ? tree.path("r") : tree.path("r/d0"));
        t.setRecur(c.recur);
        t.addFilePatterns("*.*");
        t.setSearchPatterns("needle");
        t.setThreadCount(c.threads);
        bool thrown = false;
        {
            const NoMemoryForOtherThreads armed;
            try {
                t.startSearch();
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown);
    }
#endif
}

// Whichever allocation fails, on whichever thread (the listing's, a helper's,
// a worker's, the caller's), the search ends: with its whole answer, or
// throwing to its caller once every thread has ended, never hanging or
// ending the process.
TEST(Shortage, AnAllocationFailingAnywhereEndsTheSearch)
{
#ifdef VESSRIN_TSAN
    GTEST_SKIP() << "the thread sanitizer's operator new cannot be replaced to fail";
#else
    TempTree tree;
    const auto files = makeTree(tree, 20, 10);
    for (const bool eachAsFound : {false, true}) {
        SCOPED_TRACE(eachAsFound ? "each as found" : "startSearch");
        long made = 0;
        {
            const OneAllocationFails counted(std::numeric_limits<long>::max());
            EXPECT_EQ(searchThrough(tree.path("r"), true, 4, eachAsFound), static_cast<int>(files.size()));
            made = allocationsMade;
        }
        // Threads take turns differently from run to run: a little beyond
        // the count of one run.
        for (long after = 0; after < made + made / 4; ++after) {
            SCOPED_TRACE("the allocation after " + std::to_string(after) + " fails");
            int results = -1;
            try {
                const OneAllocationFails armed(after);
                results = searchThrough(tree.path("r"), true, 4, eachAsFound);
            } catch (const std::bad_alloc&) {
                continue;
            }
            ASSERT_EQ(results, static_cast<int>(files.size()));
        }
    }
#endif
}

// A search that failed for want of memory, with results still waiting to be
// taken, leaves none of them, nor anything else, to the next search on the
// same object: that one, of another root, gives its own results alone.
TEST(Shortage, ASearchThatFailedLeavesNothingToTheNext)
{
#ifdef VESSRIN_TSAN
    GTEST_SKIP() << "the thread sanitizer's operator new cannot be replaced to fail";
#else
    TempTree tree;
    makeTree(tree, 20, 10);
    const auto few = testsupport::sorted({tree.file("b/one.txt", "needle\n"), tree.file("b/two.txt", "needle\n"),
                                          tree.file("b/s/three.txt", "needle\n")});
    TextSearch search;
    search.addFilePatterns("*.txt");
    search.setRecur(true);
    search.setSearchPatterns("needle");
    search.setThreadCount(4);
    long made = 0;
    {
        const OneAllocationFails counted(std::numeric_limits<long>::max());
        search.setRootQuietly(tree.path("r"));
        search.startSearch();
        made = allocationsMade;
    }
    int leftResults = 0;
    // Every few allocations: each stage fails somewhere.
    for (long after = 0; after < made; after += 5) {
        SCOPED_TRACE("the allocation after " + std::to_string(after) + " fails");
        search.setRootQuietly(tree.path("r"));
        try {
            const OneAllocationFails armed(after);
            search.startSearch();
            continue;
        } catch (const std::bad_alloc&) {
        }
        leftResults += search.getResult().empty() ? 0 : 1;
        search.setRootQuietly(tree.path("b"));
        search.startSearch();
        ASSERT_EQ(search.searchEnd(), SearchEnd::whole);
        ASSERT_EQ(testsupport::sorted(testsupport::drained(search)), few);
    }
    // The case that matters was met: a failed search with results to take.
    EXPECT_GT(leftResults, 0);
#endif
}

} // namespace

#ifndef VESSRIN_TSAN
void* operator new(std::size_t size)
{
    if (allocationsLeft.load(std::memory_order_relaxed) >= 0) {
        ++allocationsMade;
        if (allocationsLeft.fetch_sub(1) == 0)
            throw std::bad_alloc();
    }
    if (othersHaveNoMemory.load(std::memory_order_acquire) && std::this_thread::get_id() != armingThread)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// g++ takes the free of a replaced operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif
