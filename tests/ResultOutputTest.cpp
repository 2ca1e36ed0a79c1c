// vessrin's standard output into a pipe: every record reaches the reader
// whole and in order, one that is held goes out without a further write,
// and a reader that went away is seen once and ends the writing.

#include "ResultOutput.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

using vessrin::detail::ResultOutput;

class ResultOutputTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe(fds), 0);
        // A write into a closed pipe fails with EPIPE here, as it does for a
        // program that ignores the signal.
        previous = ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        closeEnd(0);
        closeEnd(1);
        ::signal(SIGPIPE, previous);
    }
    void closeEnd(int end)
    {
        if (fds[end] >= 0)
            ::close(fds[end]);
        fds[end] = -1;
    }

    // What the pipe holds once it can be read (a hang guard, not a measure).
    std::string readWhenThere(std::size_t bytes)
    {
        std::string got;
        while (got.size() < bytes) {
            pollfd readable{fds[0], POLLIN, 0};
            if (::poll(&readable, 1, 60000) != 1)
                break;
            char chunk[65536];
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

    int fds[2] = {-1, -1};
    void (*previous)(int) = SIG_DFL;
};

// The first record goes at once, so that a reader can start; a later one is
// held, and goes out on its own while no more come, as a search waits.
TEST_F(ResultOutputTest, AHeldRecordReachesTheReaderWithoutMoreWrites)
{
    std::atomic<int> failures{0};
    ResultOutput output(fds[1], [&failures] { ++failures; });
    output.write("first\n");
    EXPECT_EQ(readWhenThere(6), "first\n");
    output.write("second\n");
    output.write("third\n");
    EXPECT_EQ(readWhenThere(13), "second\nthird\n");
    EXPECT_TRUE(output.flush());
    EXPECT_EQ(failures, 0);
}

// Records of every size, more than one block in all, arrive whole and in the
// order written, by the writes, the flusher and the flushes together.
TEST_F(ResultOutputTest, EveryRecordArrivesWholeAndInOrder)
{
    std::string expected;
    std::string received;
    ResultOutput output(fds[1], nullptr);
    for (int i = 0; i < 3000; ++i) {
        const std::string record = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
        output.write(record);
        expected += record;
        // The reader keeps up, so that no write waits on a full pipe.
        if (i % 500 == 499) {
            ASSERT_TRUE(output.flush());
            received += readWhenThere(expected.size() - received.size());
            ASSERT_EQ(received.size(), expected.size());
        }
    }
    EXPECT_EQ(received, expected);
}

// A reader that closed its end: the failure is told once, from whichever
// thread saw it, every later flush says it, and nothing more is written.
TEST_F(ResultOutputTest, AGoneReaderIsToldOnce)
{
    closeEnd(0);
    std::atomic<int> failures{0};
    ResultOutput output(fds[1], [&failures] { ++failures; });
    output.write("first\n");
    for (int i = 0; i < 100; ++i)
        output.write("more\n");
    EXPECT_FALSE(output.flush());
    EXPECT_FALSE(output.flush());
    EXPECT_EQ(output.error(), EPIPE);
    EXPECT_EQ(failures, 1);
}

} // namespace
