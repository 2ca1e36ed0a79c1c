// Whole-file operations: exists, copy and remove.

#include "FileSystem.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

using FileSystem::File;

namespace {

// The explicit length of 13 keeps the NUL and all that follows it, so a copy that treated the
// content as a C string would come out short.
const std::string sourceContent("source\0bytes\n", 13);

mode_t modeOf(const std::string& path)
{
    // Follows links and drops the file type bits. A failed stat gives 0, the same as a file with
    // no permission bits set.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool present(const std::string& path)
{
    // lstat looks at the name itself, so a dangling link counts as present, and so does a file
    // that the caller may not read.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// In an unprivileged child, files made by the tests must belong to it.
void handToNobody(const std::string& path)
{
    // Only root may give files away; without root the files already belong to the user who runs
    // the tests. A failed assertion here leaves this helper only, not the test that called it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
}

} // namespace

TEST(FileCopy, OntoNewAndExistingDestinations)
{
    // Longer than the 13 bytes of the source, so bytes left over from the old content would show
    // after a copy that did not shorten the file.
    const std::string longer(100, 'L');
    const struct {
        const char* what;
        bool destinationExists;
        std::string destination;
        bool failIfExists;
        bool result;
        std::string after;
    } cases[] = {
        {"new destination", false, "", false, true, sourceContent},
        {"new destination, failIfExists", false, "", true, true, sourceContent},
        {"shorter destination", true, "old", false, true, sourceContent},
        {"longer destination", true, longer, false, true, sourceContent},
        {"empty destination, failIfExists", true, "", true, false, ""},
        {"longer destination, failIfExists", true, longer, true, false, longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempTree tree;
        const std::string src = tree.file("src", sourceContent);
        // Without an existing destination, dst is only a name, and the copy has to create the
        // file.
        const std::string dst = c.destinationExists ? tree.file("dst", c.destination) : tree.path("dst");
        EXPECT_EQ(File::copy(src, dst, c.failIfExists), c.result);
        EXPECT_EQ(testsupport::readFile(dst), c.after);
        EXPECT_EQ(testsupport::readFile(src), sourceContent);
    }
}

TEST(FileCopy, PermissionBits)
{
    testsupport::TempTree tree;
    const std::string src = tree.file("src", sourceContent);
    ASSERT_EQ(::chmod(src.c_str(), 0750), 0);
    // A fixed mask makes the expected mode independent of the environment: 0750 & ~022 is 0750, as
    // the source gives group and others no write bit. The mask belongs to the whole process, so
    // the old one is put back at the end.
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(File::copy(src, tree.path("new"), false));
    EXPECT_EQ(modeOf(tree.path("new")), 0750u & ~022u) << "a new destination takes the source's bits";

    const std::string old = tree.file("old", "x");
    // Differs from the source's 0750, so taking over the source's bits would be noticed.
    ASSERT_EQ(::chmod(old.c_str(), 0600), 0);
    EXPECT_TRUE(File::copy(src, old, false));
    EXPECT_EQ(modeOf(old), 0600u) << "an existing destination keeps its own";
    ::umask(mask);
}

TEST(FileCopy, TheCopyKeepsNoTimeOfTheSource)
{
    testsupport::TempTree tree;
    const std::string src = tree.file("src", sourceContent);
    // Access time first, then modification time, both far enough back that a file written now
    // cannot share them by chance.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), longAgo, 0), 0);
    ASSERT_TRUE(File::copy(src, tree.path("dst"), false));
    struct stat st;
    ASSERT_EQ(::stat(tree.path("dst").c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 1000000000);
}

TEST(FileCopy, FailuresReportFalse)
{
    testsupport::TempTree tree;
    const std::string missing = tree.path("missing");
    for (const bool failIfExists : {false, true}) {
        SCOPED_TRACE(failIfExists ? "failIfExists" : "replace");
        EXPECT_FALSE(File::copy(missing, tree.path("dst"), failIfExists));
        EXPECT_FALSE(present(tree.path("dst"))) << "nothing is created for a missing source";
        EXPECT_FALSE(File::copy(tree.file("src", "abc"), tree.path("no/such/dir/dst"), failIfExists));
    }
    // Nothing can be sent or read from a directory: the copy must not claim
    // to have succeeded.
    EXPECT_FALSE(File::copy(tree.dir("sub"), tree.path("fromDirectory"), false));
}

TEST(FileCopy, OntoItselfKeepsTheContent)
{
    testsupport::TempTree tree;
    const std::string src = tree.file("src", sourceContent);
    const std::string hardLink = tree.path("hard");
    ASSERT_EQ(::link(src.c_str(), hardLink.c_str()), 0);
    const std::string softLink = tree.symlink(src, "soft");
    // Three names for one file. Comparing paths would recognise only the first; the hard link and
    // the soft link show their identity only through the file they lead to. Opening any of them
    // with truncation would empty the source before it was read.
    for (const std::string& dst : {src, hardLink, softLink}) {
        for (const bool failIfExists : {false, true}) {
            SCOPED_TRACE(dst + (failIfExists ? ", failIfExists" : ""));
            EXPECT_FALSE(File::copy(src, dst, failIfExists));
            EXPECT_EQ(testsupport::readFile(src), sourceContent);
        }
    }
}

TEST(FileCopy, FailIfExistsKeepsAnUnreadableDestination)
{
    testsupport::TempTree tree;
    const std::string src = tree.file("src", sourceContent);
    const std::string dir = tree.dir("d");
    const std::string dst = tree.file("d/dst", "keep me");
    // The child creates d/fresh, so it needs write permission on the directory as well as
    // ownership of dst.
    handToNobody(dir);
    handToNobody(dst);
    ASSERT_EQ(::chmod(src.c_str(), 0644), 0);
    // Writable, but not readable, by the one who copies.
    ASSERT_EQ(::chmod(dst.c_str(), 0200), 0);
    const std::string fresh = tree.path("d/fresh");
    // The child reports in words, which this process compares. "absent" comes from exists, which
    // asks for readability, while the copy must still refuse the same path: its check for an
    // existing destination cannot rest on exists.
    const auto outcome = testsupport::runUnprivileged([&] {
        // The copy onto a fresh name shows that the child can copy at all.
        return std::string(File::copy(src, fresh, true) ? "copied" : "refused") + " " +
               (File::exists(dst) ? "exists" : "absent") + " " + (File::copy(src, dst, true) ? "copied" : "refused");
    });
    if (!outcome)
        GTEST_SKIP() << "cannot run as an unprivileged user, and root reads every file";
    EXPECT_EQ(*outcome, "copied absent refused");
    ASSERT_EQ(::chmod(dst.c_str(), 0600), 0); // so that this side may read it back
    EXPECT_EQ(testsupport::readFile(dst), "keep me");
    EXPECT_EQ(testsupport::readFile(fresh), sourceContent);
}

// A source beyond one in-kernel transfer (about 2 GiB). Writing that much
// takes a while and as much disk, so it runs only on request.
TEST(FileCopy, LargerThanOneTransfer)
{
    if (std::getenv("VESSRIN_LARGE_TESTS") == nullptr)
        GTEST_SKIP() << "writes over 2 GiB; set VESSRIN_LARGE_TESTS=1 to run it";
    testsupport::TempTree tree;
    const std::string src = tree.path("large");
    // 2147483648 + 1048576 = 2148532224 bytes. Linux moves at most 2147479552 bytes in one call,
    // so a second transfer has to bring the remaining 1052672.
    const off_t size = (off_t(1) << 31) + (off_t(1) << 20);
    const std::string tail = "the end";
    {
        const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Writing only the last 7 bytes, at offset 2148532217, gives the file its full length;
        // everything before them reads as zeros.
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())), ssize_t(tail.size()));
        ::close(fd);
    }
    const std::string dst = tree.path("copy");
    ASSERT_TRUE(File::copy(src, dst, false));
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    const int fd = ::open(dst.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string read(tail.size(), '\0');
    EXPECT_EQ(::pread(fd, read.data(), read.size(), size - off_t(tail.size())), ssize_t(tail.size()));
    ::close(fd);
    // The right size alone would not prove that the last transfer put its bytes in the right
    // place.
    EXPECT_EQ(read, tail);
}

TEST(FileExists, ReadableFilesOnly)
{
    testsupport::TempTree tree;
    const std::string readable = tree.file("readable", "r");
    const std::string unreadable = tree.file("unreadable", "u");
    ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(unreadable.c_str(), 0000), 0);
    EXPECT_TRUE(File::exists(readable));
    EXPECT_FALSE(File::exists(tree.path("missing")));
    EXPECT_FALSE(File::exists(tree.path("missing/below")));

    // Permission bits do not stop root from reading, so the unreadable file is judged only in the
    // child. The first digit stands for the readable file, the second for the unreadable one.
    const auto outcome = testsupport::runUnprivileged(
        [&] { return std::string(File::exists(readable) ? "1" : "0") + (File::exists(unreadable) ? "1" : "0"); });
    if (!outcome)
        GTEST_SKIP() << "cannot run as an unprivileged user, and root reads every file";
    EXPECT_EQ(*outcome, "10") << "the readable file is seen, the unreadable one is not";
}

TEST(FileRemove, FilesAndEmptyDirectories)
{
    testsupport::TempTree tree;
    const std::string file = tree.file("f", "x");
    EXPECT_TRUE(File::remove(file));
    EXPECT_FALSE(present(file));
    EXPECT_FALSE(File::remove(file)) << "already gone";

    const std::string empty = tree.dir("empty");
    EXPECT_TRUE(File::remove(empty));
    EXPECT_FALSE(present(empty));

    tree.file("full/inside", "x");
    // Removal does not descend: a directory with an entry is refused, and the entry stays.
    EXPECT_FALSE(File::remove(tree.path("full")));
    EXPECT_TRUE(present(tree.path("full/inside")));
}
