// BlockingQueue and FileResultQueue, the exchange between the stages.

#include "BlockingQueue.h"
#include "FileResultQueue.h"
#include "SearchSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using testsupport::drain;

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
// takes of all there is (whose store the queue then fills again), copies
// and a queue emptied and filled again.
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
        if (i % 5 == 4) { // all of it, now and then
            std::vector<std::string> all;
            EXPECT_EQ(q.deQSome(all.max_size(), 1, all), !model.empty());
            EXPECT_EQ(all, std::vector<std::string>(model.begin(), model.end())) << "after push " << i;
            model.clear();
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

// A batch never exceeds the count, nor, with several takers, a fair part
// of what is left, so that the last paths still spread over every worker.
TEST(Queues, BatchesComeOldestFirstInFairParts)
{
    FileResultQueue q;
    for (const char* path : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"})
        q.save(path);
    std::vector<std::string> batch{"left over"};
    const struct {
        std::size_t count, takers;
        std::vector<std::string> expected;
    } takes[] = {{2, 1, {"a", "b"}},
                 {0, 1, {}},
                 {16, 2, {"c"}},
                 {3, 1, {"d", "e", "f"}},
                 {16, 1, {"g", "h", "i", "j", "k", "l"}},
                 {4, 1, {}}};
    for (const auto& take : takes) {
        SCOPED_TRACE("count " + std::to_string(take.count) + ", takers " + std::to_string(take.takers));
        EXPECT_EQ(q.getSome(take.count, take.takers, batch), !take.expected.empty());
        EXPECT_EQ(batch, take.expected);
    }
    EXPECT_FALSE(q.hasmore());
}

// While a queue is being filled, a take waits for what comes rather than
// report the end; once the filling ends it takes what is left, then ends.
// Whether the taker finds the queue empty first or not, it must get every
// path, in order, and then stop; also one that lets paths gather longer
// than any test runs, whose wait only the end cuts short.
TEST(Queues, TakesWaitWhileTheQueueIsFilled)
{
    const struct {
        std::size_t takers;
        bool gathering;
    } cases[] = {{1, false}, {3, false}, {1, true}};
    for (const auto& c : cases) {
        const std::size_t takers = c.takers;
        const bool gathering = c.gathering;
        SCOPED_TRACE(std::to_string(takers) + (gathering ? " gathering taker" : " takers"));
        FileResultQueue q;
        q.beginFilling();
        EXPECT_EQ(q.pending(), std::numeric_limits<std::size_t>::max());
        std::vector<std::vector<std::string>> taken(takers);
        std::vector<std::thread> threads;
        for (auto& mine : taken)
            threads.emplace_back([&q, &mine, takers, gathering] {
                std::vector<std::string> batch;
                while (gathering ? q.gather(batch, std::chrono::hours(1)) : q.getSome(4, takers, batch))
                    mine.insert(mine.end(), batch.begin(), batch.end());
            });
        std::vector<std::string> saved;
        for (int i = 0; i < 2000; ++i) {
            saved.push_back("/r/d" + std::to_string(i / 10) + "/f" + std::to_string(i));
            q.save(saved.back());
            if (i % 500 == 0)
                std::this_thread::yield();
        }
        q.endFilling();
        for (auto& thread : threads)
            thread.join();
        std::vector<std::string> all;
        for (const auto& mine : taken) {
            // Each taker got its paths in the order they were saved.
            EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end(), [&](const std::string& a, const std::string& b) {
                return std::find(saved.begin(), saved.end(), a) < std::find(saved.begin(), saved.end(), b);
            }));
            all.insert(all.end(), mine.begin(), mine.end());
        }
        std::sort(all.begin(), all.end());
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(all, saved);
        EXPECT_EQ(q.pending(), 0u);
    }
}
