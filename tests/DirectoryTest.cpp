/*
 * Checks directory listing, the typing of entries, creating and removing directories, paths that
 * hold a NUL and the opening of a search root, all against real files in temporary trees. The
 * Listing tests share a fixture that gtest builds afresh for each test, and some take their
 * expected names from a raw readdir pass or from getFiles itself. The permission tests go through
 * runUnprivileged, because mode bits do not hold back a superuser, and they skip when it gives no
 * result. The working directory belongs to the whole process, so the test that changes it puts it
 * back.
 */
#include "FileSystem.h"
#include "PatternLookup.h"
#include "SearchFileSystem.h"
#include "TestSupport.h"
#include "posix/FileSystemPosix.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>

using FileSystem::Directory;
using FileSystem::DirectoryReader;
using testsupport::sorted;
using testsupport::TempTree;

namespace {

// Names in the order the directory stream gives them, for order checks.
std::vector<std::string> streamOrder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    // readdir gives "." and ".." as well, so a caller has to pick out the names it wants.
    while (const dirent* entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

// One directory with seven regular files, four subdirectories, two symbolic links and a FIFO.
// Several entries that are not regular files have names ending in .txt, so a listing that went by
// name alone would show too much.
class Listing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // B.TXT tests case in the extension, and c.txt.bak has .txt in the middle, where "*.txt"
        // must not find it. A backslash and a star are ordinary characters in a POSIX file name,
        // so both can stand on disk.
        for (const char* name : {"a.txt", "B.TXT", "c.txt.bak", "notes", ".hidden.txt", "back\\slash.txt", "*"})
            tree.file(name, "x");
        // "..old" begins like the parent entry but is a real subdirectory: leaving out "." and
        // ".." has to compare whole names.
        for (const char* name : {"sub.txt", ".git", "..old", "plain"})
            tree.dir(name);
        tree.symlink(tree.path("a.txt"), "link-to-file.txt");
        tree.symlink(tree.path("plain"), "link-to-dir");
        fifo = tree.path("pipe.txt");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test sees a
        // half-built directory.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    }

    TempTree tree;
    std::string fifo;
};

} // namespace

TEST_F(Listing, FilesAreRegularFilesThatMatch)
{
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    };
    // "*.*" also takes names without a dot, such as "notes", while "*." takes just those. A lone
    // "*" gives the file of that very name, not everything. The extension in "*.txt" ignores case
    // and so finds B.TXT, yet the plain name "NOTES" does not find "notes".
    const Case cases[] = {
        {"*.txt", {".hidden.txt", "B.TXT", "a.txt", "back\\slash.txt"}},
        {"*.*", {"*", ".hidden.txt", "B.TXT", "a.txt", "back\\slash.txt", "c.txt.bak", "notes"}},
        {"*.", {"*", "notes"}},
        {"*", {"*"}},
        {"", {}},
        {"notes", {"notes"}},
        {"NOTES", {}},
        // The part after the last backslash is what a pattern sees.
        {"slash.*", {"back\\slash.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // The directory stream has no promised order, so the result is sorted before it is
        // compared with the fixed lists.
        EXPECT_EQ(sorted(Directory::getFiles(tree.root(), c.pattern)), c.expected);
    }
}

TEST_F(Listing, DirectoriesIgnoreThePatternAndLeaveOutDotsAndLinks)
{
    const std::vector<std::string> expected = {"..old", ".git", "plain", "sub.txt"};
    // The last pattern fits no entry at all, and the full set of subdirectories must still come
    // back.
    for (const char* pattern : {"*.*", "*.txt", "nothing"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(sorted(Directory::getDirectories(tree.root(), pattern)), expected);
    }
}

TEST_F(Listing, NamesComeInDirectoryOrder)
{
    std::vector<std::string> expected;
    // The links and the FIFO appear in the stream too; naming the four regular files leaves them
    // out while keeping the stream's order.
    for (const auto& name : streamOrder(tree.root()))
        if (name == "a.txt" || name == "B.TXT" || name == ".hidden.txt" || name == "back\\slash.txt")
            expected.push_back(name);
    EXPECT_EQ(Directory::getFiles(tree.root(), "*.txt"), expected);
}

TEST_F(Listing, VisitGivesMatchesPatternByPatternAndSubdirectories)
{
    // The repeated pattern is deliberate: matches are not merged, so a.txt comes three times, once
    // for each pattern that fits it, and the four .txt files give nine matches in all.
    const auto visit = DirectoryReader::visit(tree.root(), {"*.txt", "a.*", "*.txt"}, true);
    std::vector<std::string> expected;
    for (const char* pattern : {"*.txt", "a.*", "*.txt"})
        for (const auto& name : Directory::getFiles(tree.root(), pattern))
            expected.push_back(name);
    // The two sides come from separate reads, which agree in order because nothing changes the
    // directory between them.
    EXPECT_EQ(visit.matches, expected);
    EXPECT_EQ(visit.subdirectories, Directory::getDirectories(tree.root(), "*.*"));
    EXPECT_TRUE(DirectoryReader::visit(tree.root(), {"*.txt"}, false).subdirectories.empty());
}

// A listing whose stop is set reads no further batch and selects nothing:
// a stopped search is not held up by a wide directory. Cleared, the same
// room lists the directory whole.
TEST_F(Listing, AStoppedListingSelectsNothing)
{
    const FileSystem::PatternLookup patterns({"*.*"});
    FileSystem::ListingBuffer buffer;
    std::atomic<bool> stop{true};
    // The buffer is given the flag's address, so the flag has to outlive its use here, and
    // clearing it later takes effect without another call.
    buffer.stopWhen(&stop);
    FileSystem::NameList names;
    const auto stopped = DirectoryReader::visit(tree.root(), patterns, &names, buffer, nullptr, nullptr);
    EXPECT_TRUE(stopped.matches.empty());
    EXPECT_TRUE(names.empty());
    stop = false;
    const auto whole = DirectoryReader::visit(tree.root(), patterns, &names, buffer, nullptr, nullptr);
    EXPECT_EQ(sorted(whole.matches), sorted(Directory::getFiles(tree.root(), "*.*")));
    // Without this, two empty lists would pass the comparison above.
    EXPECT_FALSE(whole.matches.empty());
}

// Names of every length up to past the largest block, each back in order
// and where it was put, however much the list grew after it, after the list
// moved, and after the blocks before a name were let go of.
TEST(NameList, KeepsNamesOfAnyLengthInOrderWhereTheyWerePut)
{
    std::vector<std::string> names;
    // The letter changes with the length, so neighbouring names differ in content as well as in
    // size.
    for (std::size_t length = 1; length <= 300; ++length)
        names.push_back(std::string(length, static_cast<char>('a' + length % 26)));
    names.push_back(std::string(size_t{100} * 1024, 'L'));
    FileSystem::NameList list;
    for (const auto& name : names)
        list.push_back(name);
    // Iterating the list gives pointers to the stored characters. Keeping those of the first 301
    // names lets a later step tell whether any were relocated.
    const std::vector<const char*> where(list.begin(), list.end());
    for (int i = 0; i < 20000; ++i) {
        names.push_back("d" + std::to_string(i));
        list.push_back(names.back());
    }
    FileSystem::NameList moved = std::move(list);
    ASSERT_EQ(moved.size(), names.size());
    EXPECT_EQ(std::vector<std::string>(moved.begin(), moved.end()), names);
    // Compares addresses, not text: a copy with the same characters at another place would fail.
    EXPECT_TRUE(std::equal(where.begin(), where.end(), moved.begin()));

    // Letting go of what lies before a name keeps that name and the rest.
    FileSystem::NameList walked = std::move(moved);
    auto at = walked.begin();
    const std::size_t kept = 10000;
    // There are 300 + 1 + 20000 = 20301 names, so the iterator advances 10301 places and stops at
    // "d10000", with 10000 names from there to the end.
    std::advance(at, names.size() - kept);
    walked.dropBefore(at);
    // Reads on from the iterator obtained before the drop, which must therefore still be valid.
    EXPECT_EQ(std::vector<std::string>(at, walked.end()),
              std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(kept), names.end()));
    walked.dropBefore(walked.end());
    EXPECT_TRUE(FileSystem::NameList().empty());
    // Iterators of two separate empty lists compare equal, so a loop over an empty list ends
    // before its first step.
    EXPECT_TRUE(FileSystem::NameList().begin() == FileSystem::NameList().end());
}

TEST(DirectoryListing, MissingPathsAndFilesListNothing)
{
    TempTree tree;
    const std::string file = tree.file("f.txt", "x");
    for (const std::string& path : {tree.path("missing"), file, std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(Directory::getFiles(path, "*.*").empty());
        EXPECT_TRUE(Directory::getDirectories(path, "*.*").empty());
    }
}

TEST(DirectoryListing, UnreadableDirectoryListsNothing)
{
    TempTree tree;
    tree.file("locked/a.txt", "x");
    tree.file("visible.txt", "x");
    // The mode goes to 0 after the file inside has been written, since an ordinary user could not
    // create it afterwards.
    ASSERT_EQ(chmod(tree.path("locked").c_str(), 0), 0);
    const auto listed = testsupport::runUnprivileged([&] {
        return std::to_string(Directory::getFiles(tree.path("locked"), "*.*").size()) + " " +
               std::to_string(Directory::getFiles(tree.root(), "*.*").size());
    });
    if (!listed)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    // Nothing from the locked directory, and one name from the root: visible.txt, as "locked" is
    // itself a directory and not a file.
    EXPECT_EQ(*listed, "0 1");
}

TEST(EntryKind, UnknownTypesAreAskedWithoutFollowingLinks)
{
    TempTree tree;
    tree.file("file", "x");
    tree.dir("dir");
    tree.symlink(tree.path("file"), "link");
    const std::string socketPath = tree.path("socket");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for a terminating NUL. The copy below does not write one; it comes
    // from the zeroed address.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding is what creates the socket's entry in the directory.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    using FileSystem::EntryKind;
    struct Case {
        const char* name;
        unsigned char type;
        EntryKind expected;
    };
    // The link points to a regular file, so following it would give regularFile instead of other.
    // "vanished" was not created: with DT_UNKNOWN the query finds nothing and the answer is other,
    // while with DT_REG the reported type stands.
    const Case cases[] = {
        {"file", DT_UNKNOWN, EntryKind::regularFile},
        {"dir", DT_UNKNOWN, EntryKind::directory},
        {"link", DT_UNKNOWN, EntryKind::other},
        {"socket", DT_UNKNOWN, EntryKind::other},
        {"vanished", DT_UNKNOWN, EntryKind::other},
        // A known type is taken as reported, without a query.
        {"vanished", DT_REG, EntryKind::regularFile},
        {"vanished", DT_DIR, EntryKind::directory},
        {"file", DT_LNK, EntryKind::other},
        {"file", DT_FIFO, EntryKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileSystem::entryKind(fd, c.name, c.type), c.expected);
    }
    close(fd);
    close(sock);
}

// In a directory the user may list but not search, an entry's kind cannot
// be learned: that is a failure to read it, not an entry of another kind.
TEST(EntryKind, UnknownTypeThatCannotBeAskedIsUnreadable)
{
    TempTree tree;
    tree.file("closed/file", "x");
    // Mode 0644 has read but no execute permission: the directory can be opened and its names
    // listed, but looking up an entry in it is refused.
    ASSERT_EQ(chmod(tree.path("closed").c_str(), 0644), 0);
    const auto kind = testsupport::runUnprivileged([&] {
        const int fd = open(tree.path("closed").c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return std::string("cannot open: ") + std::strerror(errno);
        const bool unreadable = FileSystem::entryKind(fd, "file", DT_UNKNOWN) == FileSystem::EntryKind::unreadable;
        // Saved before close, which may itself change errno.
        const int error = errno;
        close(fd);
        return std::string(unreadable ? "unreadable: " : "another kind: ") + std::strerror(error);
    });
    if (!kind)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*kind, std::string("unreadable: ") + std::strerror(EACCES));
}

TEST(DirectoryHousekeeping, CreateRemoveExists)
{
    TempTree tree;
    const std::string file = tree.file("file", "x");
    const std::string fresh = tree.path("fresh");

    EXPECT_FALSE(Directory::exists(fresh));
    EXPECT_TRUE(Directory::create(fresh));
    EXPECT_TRUE(Directory::exists(fresh));
    EXPECT_TRUE(Directory::create(fresh)); // already there
    // A regular file counts as existing too; the NUL tests below rely on this to check files
    // through Directory::exists.
    EXPECT_TRUE(Directory::exists(file));

    // Cleared first, so that ENOTDIR can only have been set by the create call that follows.
    errno = 0;
    EXPECT_FALSE(Directory::create(file));
    EXPECT_EQ(errno, ENOTDIR);
    // Missing parents are not created on the way.
    EXPECT_FALSE(Directory::create(tree.path("no/parent")));

    tree.file("full/inside", "x");
    EXPECT_FALSE(Directory::remove(tree.path("full")));
    EXPECT_TRUE(Directory::exists(tree.path("full/inside")));
    EXPECT_TRUE(Directory::remove(fresh));
    EXPECT_FALSE(Directory::exists(fresh));
    EXPECT_FALSE(Directory::remove(fresh));
}

TEST(DirectoryHousekeeping, WorkingDirectory)
{
    TempTree tree;
    const std::string dotted = tree.dir("v1.");
    // Kept so that the tests after this one start from the same working directory.
    const std::string before = Directory::getCurrentDirectory();
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(Directory::setCurrentDirectory(dotted));
    char expected[4096];
    // The temporary path may itself contain links, while the current directory is reported with
    // links resolved, so the expected path is resolved as well.
    ASSERT_NE(realpath(dotted.c_str(), expected), nullptr);
    // A directory whose name ends in a dot keeps its whole name.
    EXPECT_EQ(Directory::getCurrentDirectory(), expected);
    EXPECT_FALSE(Directory::setCurrentDirectory(tree.path("missing")));
    ASSERT_TRUE(Directory::setCurrentDirectory(before));
    EXPECT_EQ(Directory::getCurrentDirectory(), before);
}

// The system reads a path up to its first NUL byte; the layer takes a path
// that holds one for a path where nothing is, and never acts on the part
// before the NUL.
TEST(PathHoldingANul, NamesNoFile)
{
    TempTree tree;
    const std::string dir = tree.dir("d");
    const std::string file = tree.file("d/f.txt", "needle\n");
    // An empty directory of its own: if the path were cut at the NUL, removing this one would
    // succeed, and the case would notice.
    const std::string empty = tree.dir("empty");
    // The length has to be given, as construction from a plain C string would stop at the first
    // byte and leave an empty suffix.
    const std::string nul("\0/x", 3);
    // Each function returns true when the call refused the path. Those that could create or remove
    // something also check that the part before the NUL was left as it was.
    const struct {
        const char* call;
        std::function<bool()> namesNothing;
    } cases[] = {
        {"Directory::getFiles", [&] { return Directory::getFiles(dir + nul, "*.*").empty(); }},
        {"Directory::getDirectories", [&] { return Directory::getDirectories(tree.root() + nul, "*.*").empty(); }},
        {"DirectoryReader::visit", [&] { return DirectoryReader::visit(dir + nul, {"*.*"}, true).matches.empty(); }},
        {"Directory::exists", [&] { return !Directory::exists(dir + nul); }},
        {"Directory::create",
         [&] { return !Directory::create(tree.path("new") + nul) && !Directory::exists(tree.path("new")); }},
        {"Directory::remove", [&] { return !Directory::remove(empty + nul) && Directory::exists(empty); }},
        {"Directory::setCurrentDirectory", [&] { return !Directory::setCurrentDirectory(dir + nul); }},
        {"Path::getFullFileSpec", [&] { return FileSystem::Path::getFullFileSpec(dir + nul + "/f.txt").empty(); }},
        {"File::open for input",
         [&] { return !FileSystem::File(file + nul).open(FileSystem::File::in, FileSystem::File::text); }},
        {"File::open for output",
         [&] {
             FileSystem::File out(tree.path("out") + nul);
             return !out.open(FileSystem::File::out, FileSystem::File::text) && !out.isGood() &&
                    !Directory::exists(tree.path("out"));
         }},
        {"File::exists", [&] { return !FileSystem::File::exists(file + nul); }},
        {"File::copy from", [&] { return !FileSystem::File::copy(file + nul, tree.path("copy"), false); }},
        {"File::copy to",
         [&] {
             return !FileSystem::File::copy(file, tree.path("copy") + nul, false) &&
                    !Directory::exists(tree.path("copy"));
         }},
        {"File::remove", [&] { return !FileSystem::File::remove(file + nul) && Directory::exists(file); }},
        {"FileInfo",
         [&] {
             // FileInfo reports a failure on standard output, so it is captured here; the text
             // must be the ENOENT message and nothing more, not even a line break.
             testing::internal::CaptureStdout();
             const bool good = FileSystem::FileInfo(file + nul).good();
             return !good && testing::internal::GetCapturedStdout() == std::strerror(ENOENT);
         }},
        {"BlockReader", [&] { return !FileSystem::BlockReader(file + nul).isOpen(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_TRUE(c.namesNothing());
    }
    // The original content shows that no call above emptied or overwrote the file.
    EXPECT_EQ(testsupport::readFile(file), "needle\n");
}

// What keeps a search's root from being opened stays known, for the
// search to report it.
TEST(SearchRoot, KeepsWhyItCouldNotBeOpened)
{
    TempTree tree;
    tree.dir("d");
    tree.file("f.txt", "x");
    const struct {
        std::string path;
        // Zero means no error. An empty path also gives zero, so it is not treated as a missing
        // root; a regular file gives ENOTDIR because a root has to be a directory.
        int error;
    } cases[] = {{tree.path("d"), 0}, {"", 0}, {tree.path("missing"), ENOENT}, {tree.path("f.txt"), ENOTDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE("root '" + c.path + "'");
        EXPECT_EQ(FileSystem::Root(c.path).error(), c.error);
    }
}
