// BlockingQueue and FileResultQueue, the exchange between the stages.

#include "BlockingQueue.h"
#include "FileResultQueue.h"
#include "SearchSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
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
