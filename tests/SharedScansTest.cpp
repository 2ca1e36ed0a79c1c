// A large file scanned by several workers at once, each taking ranges of
// it: the answer is the one scan of the whole file gives. A test holds the
// reads of the file (OpenGate) to see several workers at it at once.

#include "SharedScans.h"
#include "Exec.h"
#include "FileResultQueue.h"
#include "NeedleMatcher.h"
#include "OpenGate.h"
#include "SearchSupport.h"
#include "TestSupport.h"
#include "TextSearch.h"
#include "TextSearchAsynch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

using testsupport::OpenGate;
using testsupport::TempTree;

namespace {

constexpr size_t range = SharedScans::rangeSize;
// Large enough to share, and not a whole number of ranges.
constexpr size_t fileSize = SharedScans::sharedFrom + range / 2;

// A file of `fileSize` bytes of `fill` (a hole where `fill` is NUL) with
// `text` written at `at`.
std::string largeFile(TempTree& tree, const std::string& name, char fill, const std::string& text, size_t at)
{
    const std::string path = tree.path(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    if (fill != '\0') {
        const std::string block(size_t{1} << 20, fill);
        for (size_t done = 0; done < fileSize; done += block.size())
            EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(fileSize)), 0);
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(at)), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return path;
}

// One worker takes the file; the others come to help as workers that have
// run out of files of their own.
bool sharedScan(const std::string& text, const std::string& path, size_t workers)
{
    SharedScans scans(workers);
    const NeedleMatcher matcher(text);
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < workers; ++i)
        helpers.emplace_back([&] {
            SharedScans::Member member(scans);
            ScanBuffer buffer;
            member.finish(matcher, buffer, nullptr);
        });
    bool found = false;
    {
        SharedScans::Member member(scans);
        ScanBuffer buffer;
        int unreadable = 0;
        found = scans.fileContains(matcher, path, buffer, nullptr, unreadable);
        EXPECT_EQ(unreadable, 0);
        member.finish(matcher, buffer, nullptr);
    }
    for (auto& helper : helpers)
        helper.join();
    return found;
}

} // namespace

TEST(SharedScans, FindsTheTextWhereverItLiesAcrossTheRanges)
{
    const std::string needle = "needle-QZX";
    struct Case {
        const char* what;
        std::string written; // at `at`, in a file that holds nothing else
        size_t at;
        bool expected;
        bool alsoDense = false; // one dense file shows the reads; holes show the ranges
    };
    const Case cases[] = {
        {"at the start", needle, 0, true},
        {"ending where the first range ends", needle, range - needle.size(), true},
        {"one byte in the next range", needle, range - needle.size() + 1, true, true},
        {"all but one byte in the next range", needle, range - 1, true},
        {"starting where a range starts", needle, 2 * range, true},
        {"across the last boundary", needle, 4 * range - 4, true},
        {"at the very end", needle, fileSize - needle.size(), true},
        {"its start alone before a boundary", needle.substr(0, 6), range - 6, false},
        {"absent", "needle-QZ", range - 5, false, true},
    };
    for (const char fill : {'\0', '.'}) {
        for (const auto& c : cases) {
            if (fill == '.' && !c.alsoDense)
                continue;
            SCOPED_TRACE(std::string(c.what) + (fill == '\0' ? ", between holes" : ", in a dense file"));
            TempTree tree;
            const std::string path = largeFile(tree, "large", fill, c.written, c.at);
            ASSERT_EQ(containsString(needle, path), c.expected);
            for (size_t workers : {2, 5})
                EXPECT_EQ(sharedScan(needle, path, workers), c.expected) << workers << " workers";
        }
    }
}

// The pool with more workers than files: the large file is shared, the
// small ones are scanned as ever, and the results are those of one worker.
TEST(SharedScans, PoolWithFewFilesGivesTheOneWorkerResults)
{
    TempTree tree;
    std::vector<std::string> files = {
        largeFile(tree, "with", '\0', "needle", 3 * range - 2),
        largeFile(tree, "without", '\0', "needl", 3 * range - 2),
        tree.file("small-with", "a needle\n"),
        tree.file("small-without", "nothing\n"),
    };
    const auto scan = [&](int threads) {
        FileResultQueue in, out;
        for (const auto& file : files)
            in.save(file);
        TextSearchAsynch pool(&in, &out, "needle", threads);
        pool.start();
        return testsupport::sorted(testsupport::drain(out));
    };
    const auto expected = testsupport::sorted({files[0], files[2]});
    EXPECT_EQ(scan(1), expected);
    EXPECT_EQ(scan(8), expected);
}

// Through the facade, a search whose only file is large starts workers to
// help with it: two reads of the file held at once come from two workers.
// The answer stays the one worker's.
TEST(SharedScans, SearchOfOneLargeFileSharesItAmongItsThreads)
{
    for (const bool holds : {true, false}) {
        SCOPED_TRACE(holds ? "the text in the last range" : "the text absent");
        TempTree tree;
        const std::string dir = tree.dir("one");
        largeFile(tree, "one/large.txt", '.', holds ? "needle" : "needl", fileSize - 10);
        const auto search = [&](int threads) {
            TextSearch facade;
            facade.setRootQuietly(dir);
            facade.addFilePatterns("*.txt");
            facade.setThreadCount(threads);
            facade.setSearchPatterns("needle");
            facade.startSearch();
            std::vector<std::string> found;
            for (std::string path = facade.getResult(); !path.empty(); path = facade.getResult())
                found.push_back(path);
            return found;
        };
        const auto oneWorker = search(1);
        ASSERT_EQ(oneWorker.size(), holds ? 1U : 0U);

        std::string why;
        const auto gate = OpenGate::over({dir}, OpenGate::Kind::reads, 0, why);
        if (!gate)
            GTEST_SKIP() << why;
        auto running = std::async(std::launch::async, search, 4);
        EXPECT_TRUE(gate->waitUntilHolding(2)) << "one worker read the file alone";
        gate->openAll();
        EXPECT_EQ(running.get(), oneWorker);
        if (HasFailure())
            return;
    }
}

// The file's name leads to another file of the same size by the time a
// helper opens it (renamed over it once the first worker has it open): the
// answer is the first one's, whichever of the two holds the text.
TEST(SharedScans, AHelperThatOpensAnotherFileDoesNotHelp)
{
    const std::string needle = "needle-QZX";
    for (const bool openedHoldsIt : {false, true}) {
        SCOPED_TRACE(openedHoldsIt ? "the file opened holds the text" : "the file put in its place holds it");
        TempTree tree;
        const std::string path = largeFile(tree, "large", '\0', openedHoldsIt ? needle : "", range + 3);
        const std::string other = largeFile(tree, "other", '\0', openedHoldsIt ? "" : needle, range + 3);
        const NeedleMatcher matcher(needle);
        SharedScans* shared = nullptr;
        // Told of the file before the first range is read: the file is
        // replaced, and a helper comes at once, before the first worker reads.
        SharedScans scans(2, [&](std::size_t) {
            ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
            ScanBuffer buffer;
            shared->help(matcher, buffer, nullptr);
        });
        shared = &scans;
        SharedScans::Member member(scans);
        ScanBuffer buffer;
        int unreadable = 0;
        EXPECT_EQ(scans.fileContains(matcher, path, buffer, nullptr, unreadable), openedHoldsIt);
        EXPECT_EQ(unreadable, 0);
        member.finish(matcher, buffer, nullptr);
    }
}
