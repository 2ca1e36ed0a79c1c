// A worker's files opened together and read ahead (FileBatch): each reader
// it hands out reads what a reader that opened its file alone reads.

#include "FileBatch.h"
#include "FileSystem.h"
#include "TestSupport.h"
#include "TextSearch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using FileSystem::BlockReader;
using FileSystem::FileBatch;
using testsupport::TempTree;
using vessrin::detail::scanBlockSize;

// What a reader gives, read to its end: whether it opened, why not, its
// size, and its bytes with a mark where a hole lay.
std::string everything(BlockReader& reader)
{
    std::string seen = std::to_string(reader.isOpen()) + " error " + std::to_string(reader.error()) + " size " +
                       std::to_string(reader.size()) + ": ";
    std::vector<char> block(scanBlockSize);
    for (;;) {
        size_t got = 0;
        const char* ahead = reader.readAhead(got);
        if (ahead == nullptr) {
            got = reader.read(block.data(), block.size());
            ahead = block.data();
        }
        if (got == 0)
            break;
        if (reader.followsGap())
            seen += "<hole>";
        seen.append(ahead, got);
    }
    return seen + " error " + std::to_string(reader.error());
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr)
            ++count;
        closedir(fds);
    }
    return count;
}

class Batch : public testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<FileSystem::Root>(tree.root());
        if (!FileBatch(root.get()).batches())
            GTEST_SKIP() << "io_uring is refused here, or the library was built without liburing: "
                            "every file is opened on its own";
    }

    TempTree tree;
    std::unique_ptr<FileSystem::Root> root;
};

TEST_F(Batch, EachReaderReadsWhatAReaderAloneReads)
{
    std::vector<std::string> paths = {
        tree.file("small.txt", "a needle\n"),
        tree.file("empty.txt"),
        tree.file("one-block.txt", std::string(scanBlockSize, 'b')),
        tree.file("more.txt", std::string(scanBlockSize, 'c') + "tail"),
        tree.symlink(tree.path("small.txt"), "link.txt"),
        tree.dir("directory.txt"),
        tree.path("missing.txt"),
        tree.symlink("/dev/zero", "zero.txt"),
        tree.path("sub/deeper/inside.txt"),
        std::string("/etc/hostname"),
        tree.path("nul") + std::string(1, '\0') + "name",
    };
    tree.file("sub/deeper/inside.txt", "deep\n");
    const std::string fifo = tree.path("fifo.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    paths.push_back(fifo);
    // A file with a hole, read with holes passed over and without.
    const std::string sparse = tree.path("sparse.txt");
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "start", 5, 0), 5);
        ASSERT_EQ(pwrite(fd, "end", 3, 8 << 20), 3);
        close(fd);
    }
    paths.push_back(sparse);

    for (const bool skipHoles : {false, true}) {
        SCOPED_TRACE(skipHoles ? "holes passed over" : "holes read");
        FileBatch batch(root.get());
        batch.open(paths, skipHoles, scanBlockSize);
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            BlockReader alone(paths[i], root.get(), skipHoles);
            const auto taken = batch.take(i);
            const std::string expected = everything(alone);
            // A file the batch did not open is opened by its reader at its
            // turn; those below the root it opens itself.
            if (taken) {
                EXPECT_EQ(everything(*taken), expected);
            } else {
                EXPECT_TRUE(paths[i].compare(0, tree.root().size(), tree.root()) != 0 ||
                            paths[i].find('\0') != std::string::npos);
            }
        }
        // The start of a small file was read with its open.
        batch.open({paths[0]}, skipHoles, scanBlockSize);
        const auto small = batch.take(0);
        ASSERT_NE(small, nullptr);
        size_t got = 0;
        const char* ahead = small->readAhead(got);
        ASSERT_NE(ahead, nullptr);
        EXPECT_EQ(std::string(ahead, got), "a needle\n");
        EXPECT_EQ(small->readAhead(got), nullptr) << "taken once";
        EXPECT_EQ(batch.take(paths.size()), nullptr);
    }
}

TEST_F(Batch, OpensOnlyWhatItHoldsAndClosesWhatIsNotTaken)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(tree.file("f" + std::to_string(i) + ".txt", "text " + std::to_string(i) + "\n"));
    const std::size_t before = openDescriptors();
    {
        FileBatch batch(root.get());
        batch.open(paths, true, scanBlockSize);
        size_t opened = 0;
        for (size_t i = 0; i < paths.size(); ++i)
            opened += batch.take(i) != nullptr ? 1 : 0;
        // A batch is a handful of files: the rest are opened at their turn.
        EXPECT_GT(opened, 0u);
        EXPECT_LT(opened, paths.size());
        // Untaken, then left behind by the next batch and by the end.
        batch.open(paths, true, scanBlockSize);
        batch.open(paths, true, scanBlockSize);
        EXPECT_NE(batch.take(0), nullptr);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(BatchSwitch, OffOpensEveryFileOnItsOwn)
{
    TempTree tree;
    const FileSystem::Root root(tree.root());
    EXPECT_FALSE(FileBatch(nullptr).batches()) << "without a root nothing is opened below one";
    const char* was = std::getenv("VESSRIN_IO_URING");
    const std::string saved = was != nullptr ? was : "";
    setenv("VESSRIN_IO_URING", "off", 1);
    FileBatch batch(&root);
    EXPECT_FALSE(batch.batches());
    batch.open({tree.file("a.txt", "a")}, true, scanBlockSize);
    EXPECT_EQ(batch.take(0), nullptr);
    if (was != nullptr)
        setenv("VESSRIN_IO_URING", saved.c_str(), 1);
    else
        unsetenv("VESSRIN_IO_URING");
}

} // namespace
