// One search at a time on a facade, and nothing of one in the next: a stop
// at any moment, a search started again on the same object after one that
// was stopped or left undrained, and a second search started while one runs.

#include "Exec.h"
#include "SearchSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using testsupport::sorted;
using testsupport::TempTree;

using testsupport::drained;

// A recursive search for "needle" in the files '*.txt'.
void setUp(TextSearch& search, const std::string& root, int threads)
{
    testsupport::setUp(search, {root, {"*.txt"}, true, "needle", threads});
}

// `count` files holding the string under `dir` of `tree`, sorted.
std::vector<std::string> matching(TempTree& tree, const std::string& dir, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(tree.file(dir + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "needle\n"));
    return sorted(paths);
}

// A stop from another thread at a random moment, from just before the
// search starts to well into its scan: every search that says it is whole
// has every result, through either way of taking them.
TEST(SearchRun, AStopAtAnyMomentLeavesNoWholeSearchShort)
{
    TempTree tree;
    const auto expected = matching(tree, "r", 60);
    // Fewer in the sanitizers' slower builds.
#if defined(VESSRIN_TSAN)
    constexpr int searches = 300;
#elif defined(VESSRIN_ADDRESS_SANITIZED)
    constexpr int searches = 1500;
#else
    constexpr int searches = 6000;
#endif
    for (const bool handedOn : {true, false}) {
        SCOPED_TRACE(handedOn ? "searchEach" : "startSearch");
        TextSearch search;
        setUp(search, tree.path("r"), 4);
        // The stopper waits, spinning, for each search to be about to
        // start, then lets a random while pass (most often a short one:
        // the start is where the stages are set going) and stops it.
        std::atomic<int> starting{0};
        std::atomic<int> stoppedAt{0};
        std::thread stopper([&] {
            std::mt19937 random(12345);
            // In nanoseconds: three in four within the start's first 10 µs.
            std::uniform_int_distribution<int> delay(0, 40000);
            for (int i = 1; i <= searches; ++i) {
                while (starting.load() < i) {
                }
                const int wait = delay(random);
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::nanoseconds(wait < 30000 ? wait / 3 : (wait - 30000) * 40);
                while (std::chrono::steady_clock::now() < until) {
                }
                search.stop();
                stoppedAt = i;
            }
        });
        for (int i = 1; i <= searches; ++i) {
            std::vector<std::string> paths;
            SearchEnd end;
            starting = i;
            if (handedOn) {
                end = search.searchEach([&](const std::string& path) { paths.push_back(path); });
            } else {
                search.startSearch();
                end = search.searchEnd();
                paths = drained(search);
            }
            // One stop for each search, never for the next.
            while (stoppedAt.load() < i) {
            }
            if (end == SearchEnd::whole) {
                EXPECT_EQ(sorted(paths), expected) << "search " << i << " said it was whole";
            } else {
                // Each path it gave is a result, once.
                for (const auto& path : paths)
                    EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), path)) << path;
                EXPECT_LE(paths.size(), expected.size());
            }
            if (HasFailure())
                break;
        }
        if (HasFailure())
            starting = searches;
        stopper.join();
    }
}

// A stop that meets no search, before the first or between two, changes
// none of those that come later.
TEST(SearchRun, AStopWithoutASearchChangesNoLaterSearch)
{
    TempTree tree;
    const auto expected = matching(tree, "r", 10);
    TextSearch search;
    setUp(search, tree.path("r"), 2);
    search.stop();
    search.startSearch();
    EXPECT_EQ(search.searchEnd(), SearchEnd::whole);
    EXPECT_EQ(sorted(drained(search)), expected);
    search.stop();
    std::vector<std::string> paths;
    EXPECT_EQ(search.searchEach([&](const std::string& path) { paths.push_back(path); }), SearchEnd::whole);
    EXPECT_EQ(sorted(paths), expected);
}

// The first search, on a root of many matches, is left undrained, or is
// stopped from another thread once it has a result to take; the next, on
// another root of a few, gives those few alone.
TEST(SearchRun, TheNextSearchGivesOnlyItsOwnResults)
{
    TempTree tree;
    const auto many = matching(tree, "a", 600);
    const auto few = matching(tree, "b", 4);
    enum class First { undrained, stoppedAtAResult };
    for (const First first : {First::undrained, First::stoppedAtAResult})
        for (const bool nextHandsOn : {false, true}) {
            SCOPED_TRACE(std::string(first == First::undrained ? "undrained" : "stopped") +
                         (nextHandsOn ? ", then searchEach" : ", then startSearch"));
            TextSearch search;
            setUp(search, tree.path("a"), 4);
            if (first == First::undrained) {
                search.startSearch();
                ASSERT_FALSE(search.getResult().empty());
            } else {
                std::atomic<bool> returned{false};
                std::thread stopper([&] {
                    // getResult may be called from another thread while startSearch runs.
                    while (search.getResult().empty() && !returned)
                        std::this_thread::yield();
                    search.stop();
                });
                search.startSearch();
                returned = true;
                stopper.join();
            }
            search.setRootQuietly(tree.path("b"));
            std::vector<std::string> paths;
            if (nextHandsOn) {
                EXPECT_EQ(search.searchEach([&](const std::string& path) { paths.push_back(path); }), SearchEnd::whole);
            } else {
                search.startSearch();
                EXPECT_EQ(search.searchEnd(), SearchEnd::whole);
                paths = drained(search);
            }
            EXPECT_EQ(sorted(paths), few);
        }
}

// What an earlier search could not read, and left untaken, is not handed
// out by the next, nor while the next one runs.
TEST(SearchRun, TheNextSearchHandsOutOnlyItsOwnUnreadablePlaces)
{
    TempTree tree;
    tree.file("a/closed/inside.txt", "needle\n");
    tree.file("a/open.txt", "needle\n");
    tree.file("b/open.txt", "needle\n");
    const std::string locked = tree.file("b/locked.txt", "needle\n");
    ASSERT_EQ(::chmod(tree.path("a/closed").c_str(), 0), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const auto told = testsupport::runUnprivileged([&] {
        TextSearch search;
        setUp(search, tree.path("a"), 2);
        search.startSearch();
        search.setRootQuietly(tree.path("b"));
        std::string lines;
        Unreadable place;
        const auto take = [&] {
            while (search.getUnreadable(place) == TextSearch::Take::taken)
                lines += place.path + ": " + place.reason.message() + "\n";
        };
        search.searchEach([&](const std::string&) { take(); });
        take();
        return lines;
    });
    if (!told)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*told, locked + ": " + std::generic_category().message(EACCES) + "\n");
}

// A second search asked for while one runs on the same object, from within
// onResult or from another thread, by any call, is refused at once with
// std::logic_error; the search that runs goes on unharmed: whole, or
// stopped when its onResult stopped it first.
TEST(SearchRun, ASecondSearchWhileOneRunsIsRefused)
{
    TempTree tree;
    const auto expected = matching(tree, "r", 30);
    // From onResult, also right after it stopped the search that runs, or
    // from another thread.
    enum class From { callback, callbackAfterStop, otherThread };
    const char* const calls[] = {"startSearch", "searchEach", "searchLines"};
    for (const From from : {From::callback, From::callbackAfterStop, From::otherThread})
        for (const std::string call : calls) {
            SCOPED_TRACE(std::string(from == From::callback            ? "from onResult"
                                     : from == From::callbackAfterStop ? "from onResult after stop"
                                                                       : "from another thread") +
                         ", " + call);
            TextSearch search;
            setUp(search, tree.path("r"), 4);
            const auto second = [&] {
                try {
                    if (call == "searchEach")
                        search.searchEach([](const std::string&) {});
                    else if (call == "searchLines")
                        search.searchLines({}, [](const TextSearch::FileMatches&) {});
                    else
                        search.startSearch();
                } catch (const std::logic_error&) {
                    return std::string("refused");
                } catch (const std::exception& e) {
                    return std::string("threw ") + e.what();
                }
                return std::string("ran");
            };
            std::string answer;
            std::vector<std::string> paths;
            const auto end = search.searchEach([&](const std::string& path) {
                if (paths.empty()) {
                    if (from == From::callbackAfterStop)
                        search.stop();
                    answer = from != From::otherThread ? second() : [&] {
                        std::string got;
                        std::thread other([&] { got = second(); });
                        other.join();
                        return got;
                    }();
                }
                paths.push_back(path);
            });
            EXPECT_EQ(answer, "refused");
            if (from == From::callbackAfterStop) {
                // The stopped one says so, and hands on nothing more.
                EXPECT_EQ(end, SearchEnd::stopped);
                EXPECT_EQ(paths.size(), 1u);
            } else {
                EXPECT_EQ(end, SearchEnd::whole);
                EXPECT_EQ(sorted(paths), expected);
            }
            EXPECT_EQ(search.searchEnd(), end);
            // Once it has ended, the object searches again.
            search.startSearch();
            EXPECT_EQ(sorted(drained(search)), expected);
        }
}

} // namespace
