// The Win32 backend of the file-system layer, over our own Win32 layer.

#include "FileSystem.h"
#include "PatternLookup.h"
#include "SearchFileSystem.h"
#include "TestSupport.h"
#include "win32/FileSystemWin32.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using FileSystem::Directory;
using FileSystem::DirectoryReader;
using FileSystem::DirectoryScan;
using FileSystem::File;
using FileSystem::FileInfo;
using FileSystem::Path;
using testsupport::sorted;
using testsupport::TempTree;

namespace {

// Gives the Windows spelling of a path: "/t/d" becomes "\t\d".
std::string backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string workingDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) == nullptr ? "" : buffer;
}

// Runs the test body in another working directory and goes back after.
class InDirectory {
public:
    // The old directory is noted before the change. If chdir fails, nothing has changed and no
    // destructor runs.
    explicit InDirectory(const std::string& dir) : previous_(workingDirectory())
    {
        if (chdir(dir.c_str()) != 0)
            throw std::runtime_error("cannot enter " + dir);
    }
    // The working directory belongs to the whole process, so later tests would inherit it. An
    // object declared after a TempTree goes first and so leaves the tree before it is removed.
    ~InDirectory() { (void)chdir(previous_.c_str()); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::string previous_;
};

// Sets the access and the modification time alike, to the whole second. A failed assertion leaves
// this function only, not the test that called it.
void setModified(const std::string& path, time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Takes the calendar's numbers: tm counts years from 1900 and months from 0, so March 2024 is
// stored as 124 and 2.
time_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime find out whether summer time held on that day; a fixed 0 would shift summer
    // dates by an hour where it does.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

TEST(Win32Listing, FilesAndDirectoriesAsTheFindFunctionsGiveThem)
{
    TempTree tree;
    tree.file("d/a.txt", "a");
    tree.file("d/notes", "n");
    tree.file("d/.h.txt", "hidden");
    // A directory whose name ends like a file's: "*.txt" must not list it among the files.
    tree.dir("d/sub.txt");
    tree.dir("d/x");
    tree.dir("d/y");
    const std::string d = tree.path("d");

    // "*.*" selects names without a dot too, such as "notes".
    EXPECT_EQ(sorted(Directory::getFiles(d, "*.*")), (std::vector<std::string>{".h.txt", "a.txt", "notes"}));
    EXPECT_EQ(sorted(Directory::getFiles(d, "*.txt")), (std::vector<std::string>{".h.txt", "a.txt"}));
    EXPECT_EQ(sorted(Directory::getDirectories(d, "*.*")), (std::vector<std::string>{".", "..", "sub.txt", "x", "y"}));
    EXPECT_EQ(Directory::getDirectories(d, "x*"), (std::vector<std::string>{"x"}));
    // A backslash separates as well as a slash.
    EXPECT_EQ(sorted(Directory::getFiles(backslashed(d), "*.txt")), (std::vector<std::string>{".h.txt", "a.txt"}));

    // A directory that is missing, or a file in its place, gives an empty list and no exception.
    EXPECT_TRUE(Directory::getFiles(tree.path("missing"), "*.*").empty());
    EXPECT_TRUE(Directory::getDirectories(tree.path("missing"), "*.*").empty());
    EXPECT_TRUE(Directory::getFiles(tree.path("d/a.txt"), "*.*").empty());
}

TEST(Win32Listing, WildcardsFollowTheFindFunctionsRules)
{
    TempTree tree;
    const std::vector<std::string> names = {"Report.TXT", "report.doc", "a.txt",   "ab.txt",
                                            "abc.txt",    "noext",      "a.tar.gz"};
    for (const auto& name : names)
        tree.file("d/" + name);
    // The cases fix these rules: case does not count, "?" stands for one character ("noext?"
    // selects nothing), and "*" runs across dots ("*.gz" takes a.tar.gz). The expected names are
    // in byte order, capitals first, as sorted() leaves them.
    const struct {
        const char* pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {"*", {"Report.TXT", "a.tar.gz", "a.txt", "ab.txt", "abc.txt", "noext", "report.doc"}},
        {"*.*", {"Report.TXT", "a.tar.gz", "a.txt", "ab.txt", "abc.txt", "noext", "report.doc"}},
        {"*.txt", {"Report.TXT", "a.txt", "ab.txt", "abc.txt"}},
        {"?.txt", {"a.txt"}},
        {"a?.txt", {"ab.txt"}},
        {"a*.t?t", {"a.txt", "ab.txt", "abc.txt"}},
        {"REPORT.*", {"Report.TXT", "report.doc"}},
        {"*.gz", {"a.tar.gz"}},
        {"a*", {"a.tar.gz", "a.txt", "ab.txt", "abc.txt"}},
        {"n?ext", {"noext"}},
        {"NOEXT", {"noext"}},
        {"noext?", {}},
        {"x*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(sorted(Directory::getFiles(tree.path("d"), c.pattern)), c.expected);
    }
}

// The search's listing reads a directory once and tests each name against
// every pattern; it selects, pattern by pattern, what a listing with each
// pattern alone selects.
TEST(Win32Listing, OneVisitSelectsWhatEachPatternSelectsAlone)
{
    TempTree tree;
    for (const char* name : {"Report.TXT", "a.txt", "a.tar.gz", "noext", "x.", ".hidden.txt", "A.TXT.bak", "txt"})
        tree.file(std::string("d/") + name);
    tree.dir("d/sub.txt");
    const std::string d = tree.path("d");
    // Holds "*.txt" twice, the same pattern in another case, and one with a separator, which
    // selects nothing.
    const std::vector<std::string> patterns = {"*.txt", "*.TXT", "a.txt", "A.TXT", "*.gz",       "*.tar.gz", "a*", "*",
                                               "*.*",   "noext", "*.",    "?.txt", "sub\\*.txt", "*.txt",    "t?t"};
    // One list after another, so a file that several patterns select appears once for each of
    // them.
    std::vector<std::string> expected;
    for (const auto& pattern : patterns) {
        const auto alone = Directory::getFiles(d, pattern);
        expected.insert(expected.end(), alone.begin(), alone.end());
    }
    // Compared unsorted: the order of the patterns counts, and within each the order of the
    // listing.
    EXPECT_EQ(DirectoryReader::visit(d, patterns, true).matches, expected);
    // Each pattern alone too, and the listing order kept.
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(DirectoryReader::visit(d, {pattern}, false).matches, Directory::getFiles(d, pattern));
    }
    // A list written out here, as the comparisons above would also pass if both ways were wrong
    // alike. sub.txt is missing because it is a directory, A.TXT.bak and txt because they do not
    // end in ".txt".
    EXPECT_EQ(sorted(DirectoryReader::visit(d, {"*.txt"}, false).matches),
              (std::vector<std::string>{".hidden.txt", "Report.TXT", "a.txt"}));
}

TEST(Win32Listing, AnEmptyPathListsNothing)
{
    // The search spec of an empty path would be "/*.*", the root of the drive.
    EXPECT_TRUE(Directory::getFiles("", "*.*").empty());
    EXPECT_TRUE(Directory::getDirectories("", "*.*").empty());
    EXPECT_TRUE(DirectoryReader::visit("", {"*.*"}, true).subdirectories.empty());
}

TEST(Win32Listing, LinksAreListedButNeverDescendedAndPipesNotListed)
{
    TempTree tree;
    tree.file("d/real.txt", "r");
    tree.dir("d/sub");
    // Three kinds of link: to a file, to the directory that holds it, which makes a cycle, and to
    // nothing. The pipe's name ends in .txt, so its kind and not its name must keep it out.
    tree.symlink(tree.path("d/real.txt"), "d/link.txt");
    tree.symlink(tree.path("d"), "d/up");
    tree.symlink(tree.path("nowhere"), "d/dangling.txt");
    ASSERT_EQ(mkfifo(tree.path("d/pipe.txt").c_str(), 0644), 0);
    const std::string d = tree.path("d");

    EXPECT_EQ(sorted(Directory::getFiles(d, "*.txt")), (std::vector<std::string>{"link.txt", "real.txt"}));
    // The plain listing does name the link to a directory; leaving it out is the visit's part,
    // tested below.
    EXPECT_EQ(sorted(Directory::getDirectories(d, "*.*")), (std::vector<std::string>{".", "..", "sub", "up"}));

    WIN32_FIND_DATAA data;
    // The link is asked for by its own name, and the entry must show both that it leads to a
    // directory and that it is a link.
    const HANDLE h = FindFirstFileA((d + "/up").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    FindClose(h);

    const auto visit = DirectoryReader::visit(d, {"*.txt", "real.*"}, true);
    // "up" leads back to `d`, so a search that entered it would go round in circles.
    EXPECT_EQ(visit.subdirectories, (std::vector<std::string>{"sub"}));
    // real.txt fits both patterns and is given once for each.
    EXPECT_EQ(std::count(visit.matches.begin(), visit.matches.end(), "real.txt"), 2);
}

// Directories are left out under the find functions' own rules, as the
// file-name patterns are applied.
TEST(Win32Listing, VisitLeavesOutExcludedDirectories)
{
    TempTree tree;
    for (const char* name : {"d/.git", "d/sub1", "d/sub2", "d/Build", "d/keep", "d/other.d"})
        tree.dir(name);
    tree.file("d/sub.txt");
    const std::string d = tree.path("d");
    FileSystem::ListingBuffer buffer;
    // Each pattern has something to leave out: "sub?" takes sub1 and sub2, "build" takes Build
    // whatever its case, "*.d" takes other.d. "keep" fits none and stays.
    const FileSystem::PatternLookup excluded({".git", "sub?", "build", "*.d"});
    const auto visit =
        DirectoryReader::visit(d, FileSystem::PatternLookup({"*.txt"}), true, buffer, nullptr, &excluded);
    EXPECT_EQ(sorted(visit.subdirectories), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(visit.matches, (std::vector<std::string>{"sub.txt"}));
}

TEST(Win32Listing, NamesNoWindowsNameCanHaveAreNotListed)
{
    // Joined to its directory, such a name would be other path components
    // or a wildcard that the find functions apply again.
    TempTree tree;
    tree.file("d/plain.txt");
    // On the disk here a backslash is an ordinary character, so this is one file in `d` named
    // "..\..\outside.txt" and not a path that leads out of it.
    tree.file("d/..\\..\\outside.txt");
    tree.file("d/a*b.txt");
    tree.file("d/a?b.txt");
    tree.dir("d/sub");
    tree.dir("d/..\\up");
    const std::string d = tree.path("d");
    EXPECT_EQ(Directory::getFiles(d, "*.*"), (std::vector<std::string>{"plain.txt"}));
    EXPECT_EQ(sorted(Directory::getDirectories(d, "*.*")), (std::vector<std::string>{".", "..", "sub"}));
    EXPECT_EQ(DirectoryReader::visit(d, {"*.txt"}, true).subdirectories, (std::vector<std::string>{"sub"}));
}

TEST(Win32Listing, PatternWithASeparatorSelectsNothing)
{
    TempTree tree;
    // The file and the directory below exist, so a pattern simply joined to the path would find
    // them and the lists would not be empty.
    tree.file("d/sub/a.txt");
    tree.dir("d/sub/deeper");
    const std::string d = tree.path("d");
    for (const char* pattern : {"sub\\*.txt", "sub/*.txt", "sub\\a.txt", "sub\\*.*"}) {
        SCOPED_TRACE(pattern);
        EXPECT_TRUE(Directory::getFiles(d, pattern).empty());
        EXPECT_TRUE(Directory::getDirectories(d, pattern).empty());
    }
    // The same file is found once its directory is part of the path, so the empty lists above are
    // due to the separator.
    EXPECT_EQ(Directory::getFiles(d + "/sub", "*.txt"), (std::vector<std::string>{"a.txt"}));
}

TEST(Win32Listing, ScanClosedExplicitlyIsNotClosedAgain)
{
    TempTree tree;
    tree.file("d/a.txt");
    // A second match, so that nextFileName after the close returns nothing because the scan is
    // closed and not because it has run out.
    tree.file("d/b.txt");
    DirectoryScan fss;
    EXPECT_FALSE(fss.firstFileName(tree.path("d"), "*.txt").empty());
    fss.close();
    fss.close();
    EXPECT_EQ(fss.nextFileName(), "");
    // The destructor now has nothing to close (a second FindClose would free twice).
}

TEST(Win32Scan, ReaderOpensRegularFilesOnlyNeverThroughALink)
{
    // What was listed as a file may be a pipe or a link to a device by the
    // time it is scanned: neither may stall a worker or feed it without end.
    // Nor is a link to a file read: it may lead out of the tree.
    TempTree tree;
    // Opening a pipe for reading normally waits for a writer, and none comes here: a reader that
    // did so would hang the test.
    ASSERT_EQ(mkfifo(tree.path("pipe.txt").c_str(), 0644), 0);
    // /dev/zero never reaches an end, so a reader that followed this link would read forever.
    tree.symlink("/dev/zero", "zero.txt");
    const std::string regular = tree.file("d/a.txt", "abc");
    tree.symlink(regular, "link.txt");
    EXPECT_FALSE(FileSystem::BlockReader(tree.path("pipe.txt")).isOpen());
    EXPECT_FALSE(FileSystem::BlockReader(tree.path("zero.txt")).isOpen());
    EXPECT_FALSE(FileSystem::BlockReader(tree.path("link.txt")).isOpen());

    // The path with backslashes opens the same file. Its 3 bytes fit the buffer of 8, and the next
    // read gives 0, the end.
    FileSystem::BlockReader reader(backslashed(regular));
    ASSERT_TRUE(reader.isOpen());
    char buffer[8];
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 0u);
}

// Below a search's root no name is followed if it is a link: a directory
// swapped for one after its parent was listed is neither listed nor read
// through. The root itself, a link or behind one, is followed as given, and
// so is a caller's own path without a root.
TEST(Win32Root, NoNameBelowTheRootIsFollowedButTheRootItselfIs)
{
    TempTree tree;
    // Lies outside the root under test. The link "sw" inside the root leads here, so the name
    // secret.txt shows that a link was followed.
    tree.file("outside/secret.txt", "s");
    tree.file("real/r/d/a.txt", "a");
    tree.symlink(tree.path("outside"), "real/r/sw");
    tree.symlink(tree.path("real/r"), "r-link");
    tree.symlink(tree.path("real"), "via");
    const std::vector<std::string> secret = {"secret.txt"};
    // The root as a plain path, with backslashes, as a link itself, and behind a link with a
    // separator at its end. Each must give the same results.
    for (const std::string& top :
         {tree.path("real/r"), backslashed(tree.path("real/r")), tree.path("r-link"), tree.path("via/r") + "\\"}) {
        SCOPED_TRACE(top);
        // Ends in exactly one separator for each spelling, so that names can be appended directly.
        const std::string at = top.back() == '\\' ? top : top + "\\";
        const FileSystem::Root root(top);
        FileSystem::ListingBuffer buffer;
        const auto listed = [&](const std::string& path, const FileSystem::Root* below) {
            return DirectoryReader::visit(path, {"*.*"}, true, buffer, below).matches;
        };
        const auto opens = [&](const std::string& path, const FileSystem::Root* below) {
            return FileSystem::BlockReader(path, below).isOpen();
        };
        // "sw" is missing here although it leads to a directory.
        EXPECT_EQ(DirectoryReader::visit(top, {"*.*"}, true, buffer, &root).subdirectories,
                  (std::vector<std::string>{"d"}));
        EXPECT_EQ(listed(at + "d", &root), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(opens(at + "d\\a.txt", &root));
        EXPECT_EQ(listed(at + "sw", &root), std::vector<std::string>{});
        EXPECT_FALSE(opens(at + "sw\\secret.txt", &root));
        // Without a root the very same paths are followed, so the refusals above come from the
        // root and not from a path that leads nowhere.
        EXPECT_EQ(listed(at + "sw", nullptr), secret);
        EXPECT_TRUE(opens(at + "sw\\secret.txt", nullptr));
    }
}

// A directory listed below the root stays held until what its listing
// selected is opened, which is then opened from it: a directory moved in
// under its name meanwhile is not read. No more than a quarter of the
// descriptors the process may have are held: a directory listed beyond
// them is reached again by its names from the root.
TEST(Win32Root, WhatAListingSelectedIsOpenedFromTheDirectoryListedUpToABound)
{
    TempTree tree;
    const std::string top = tree.path("r");
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // dup takes the lowest free number, which tells how many descriptors are in use from 0 up; the
    // limit is set 16 above it.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    // Room for the root, the held directories and a listing and a file open.
    const rlimit few{static_cast<rlim_t>(lowestFree + 16), original.rlim_max};
    // With 3 as the lowest free number the limit is 19, so 4 directories may be held. Six are
    // made, two more than that, to go past the bound.
    const int held = static_cast<int>(few.rlim_cur / 4);
    const int directories = held + 2;
    for (int d = 0; d < directories; ++d) {
        // Both directories hold a file of the same name, so the content alone tells which of them
        // was read.
        tree.file("r/d" + std::to_string(d) + "/a.txt", "listed");
        tree.file("other" + std::to_string(d) + "/a.txt", "moved in");
    }
    std::vector<std::string> read;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    {
        const FileSystem::Root root(top);
        FileSystem::ListingBuffer buffer;
        for (int d = 0; d < directories; ++d) {
            const std::string name = "d" + std::to_string(d);
            EXPECT_EQ(DirectoryReader::visit(top + "\\" + name, {"*.*"}, false, buffer, &root).matches,
                      std::vector<std::string>{"a.txt"});
            // Done after the listing and before the file is opened: the listed directory moves
            // away and another takes its name. A held descriptor still leads to the first, the
            // name to the second.
            EXPECT_EQ(::rename((top + "/" + name).c_str(), tree.path("away" + std::to_string(d)).c_str()), 0);
            EXPECT_EQ(::rename(tree.path("other" + std::to_string(d)).c_str(), (top + "/" + name).c_str()), 0);
        }
        for (int d = 0; d < directories; ++d) {
            FileSystem::BlockReader reader(top + "\\d" + std::to_string(d) + "\\a.txt", &root);
            char text[16];
            // A file that did not open counts as an empty text, which fits neither content and so
            // fails the comparison.
            read.emplace_back(text, reader.isOpen() ? reader.read(text, sizeof text) : 0);
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
    // The directories listed first are the ones still held, so they give "listed"; the last two
    // are reached by name and give "moved in".
    std::vector<std::string> expected(static_cast<size_t>(held), "listed");
    expected.insert(expected.end(), 2, "moved in");
    EXPECT_EQ(read, expected);
}

// Leaves no descriptor to be had while it lives: every number below the
// lowest free one is taken.
class NoDescriptorLeft {
public:
    NoDescriptorLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        // If 5 is the lowest free number, the limit becomes 5: numbers 0 to 4 are allowed and all
        // taken, so the next open fails with EMFILE.
        const int fd = ::dup(0);
        ::close(fd);
        // Only the soft limit falls. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        const rlimit none{static_cast<rlim_t>(fd), original_.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &original_); }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    rlimit original_{};
};

// The errno and text of the std::system_error `open` throws, or "no error".
template <typename Open> std::string shortageOf(Open open)
{
    // An exception of another type passes through and fails the test. The number comes first in
    // the result, so that one comparison covers both the code and the text.
    try {
        open();
    } catch (const std::system_error& e) {
        return std::to_string(e.code().value()) + " " + e.what();
    }
    return "no error";
}

TEST(Win32Shortage, NoDescriptorLeftFailsTheListingAndTheScanInsteadOfHidingAFile)
{
    TempTree tree;
    const std::string file = tree.file("d/a.txt", "abc");
    const std::string d = tree.path("d");
    const auto list = [&] { Directory::getFiles(d, "*.*"); };
    const auto visit = [&] { DirectoryReader::visit(d, {"*.*"}, true); };
    const auto scan = [&] { FileSystem::BlockReader reader(file); };
    // Once with descriptors, so that nothing on the way needs one later: the
    // undefined-behaviour sanitizer checks each polymorphic type the first
    // time through a pipe of its own.
    const auto failing = [] { throw std::system_error(EMFILE, std::generic_category(), "first"); };
    // Fixes the form of the text that the expectations below are built from: the number, what was
    // being done, and the system's message.
    ASSERT_EQ(shortageOf(failing), std::to_string(EMFILE) + " first: " + std::generic_category().message(EMFILE));
    // All three succeed while descriptors are to be had, so the failures below come from the
    // shortage.
    ASSERT_EQ(shortageOf(list), "no error");
    ASSERT_EQ(shortageOf(visit), "no error");
    ASSERT_EQ(shortageOf(scan), "no error");
    const std::string tooMany = std::generic_category().message(EMFILE);
    // Filled during the shortage and compared after it, so that no expectation runs without a
    // descriptor.
    std::string listed, visited, scanned;
    {
        NoDescriptorLeft none;
        listed = shortageOf(list);
        visited = shortageOf(visit);
        scanned = shortageOf(scan);
    }
    const std::string code = std::to_string(EMFILE) + " ";
    EXPECT_EQ(listed, code + "cannot open the directory " + d + ": " + tooMany);
    EXPECT_EQ(visited, code + "cannot open the directory " + d + ": " + tooMany);
    EXPECT_EQ(scanned, code + "cannot open the file " + file + ": " + tooMany);
    // A file that is not there is no shortage.
    EXPECT_FALSE(FileSystem::BlockReader(tree.path("d/missing.txt")).isOpen());
}

TEST(Win32File, GetLineKeepsOrDropsTheNewLineAndHasNoLimit)
{
    TempTree tree;
    const std::string longLine(1000, 'x');
    const std::string path = tree.file("f.txt", "abc\nde");
    const std::string longPath = tree.file("long.txt", longLine + "\nnext\n");

    File dropped(path);
    ASSERT_TRUE(dropped.open(File::in, File::text));
    EXPECT_EQ(dropped.getLine(false), "abc");
    // After "abc" there is more to read. "de" has no line feed after it, so reading it reaches the
    // end: the file is no longer good, and another getLine throws.
    EXPECT_TRUE(dropped.isGood());
    EXPECT_EQ(dropped.getLine(false), "de");
    EXPECT_FALSE(dropped.isGood());
    EXPECT_THROW(dropped.getLine(false), std::runtime_error);

    File kept(path);
    ASSERT_TRUE(kept.open(File::in, File::text));
    EXPECT_EQ(kept.getLine(true), "abc\n");
    // The line feed is kept where there was one, not added to a last line without it.
    EXPECT_EQ(kept.getLine(true), "de");

    File longFile(longPath);
    ASSERT_TRUE(longFile.open(File::in, File::text));
    EXPECT_EQ(longFile.getLine(false), longLine);
    EXPECT_TRUE(longFile.isGood());
    EXPECT_EQ(longFile.getLine(false), "next");
}

TEST(Win32File, ReadTextJoinsTheLines)
{
    TempTree tree;
    // Without keepNewLine each line is followed by a space, the last too: "a\nb" gives "a b ".
    // Spaces do not pile up: "a \n\nb" has one between its letters, where plain joining would put
    // three.
    const struct {
        const char* content;
        bool keepNewLine;
        const char* expected;
    } cases[] = {
        {"a\nb", false, "a b "},    {"a\nb\n", false, "a b "}, {"a\nb\n", true, "a\nb\n"},
        {"a \n\nb", false, "a b "}, {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.content << "\" keepNewLine " << c.keepNewLine);
        File f(tree.file("t.txt", c.content));
        ASSERT_TRUE(f.open(File::in, File::text));
        EXPECT_EQ(f.readText(c.keepNewLine), c.expected);
    }
}

TEST(Win32File, OpenAndCloseStates)
{
    TempTree tree;
    const std::string path = tree.file("f.txt", "line\n");

    // Asked before opening, the handle is not good, yet an open succeeds.
    File early(path);
    EXPECT_FALSE(early.isGood());
    ASSERT_TRUE(early.open(File::in, File::text));
    EXPECT_EQ(early.getLine(false), "line");
    early.close();
    EXPECT_FALSE(early.isGood());
    EXPECT_THROW(early.getLine(false), std::runtime_error);

    File missing(tree.path("missing.txt"));
    // A missing file is reported by the result of open; the exception comes when a line is asked
    // for.
    EXPECT_FALSE(missing.open(File::in, File::text));
    EXPECT_FALSE(missing.isGood());
    EXPECT_THROW(missing.getLine(false), std::runtime_error);

    File binary(path);
    // A file can be opened as binary, but getLine then refuses it with this message.
    ASSERT_TRUE(binary.open(File::in, File::binary));
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { binary.getLine(false); }), "getting text line from binary file");

    // A path written with backslashes opens too.
    File written(backslashed(tree.path("out.txt")));
    ASSERT_TRUE(written.open(File::out, File::text));
    written.putLine("abc", true);
    // Closed before the file is read back, so that what was written has reached it.
    written.close();
    EXPECT_EQ(testsupport::readFile(tree.path("out.txt")), "abc\n");
}

TEST(Win32FileInfo, AttributesSizeAndName)
{
    TempTree tree;
    const std::string plain = tree.file("d/plain.txt", "12345");
    const std::string readOnly = tree.file("d/ro.txt", "r");
    // Without any write permission a file counts as read-only.
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    tree.file("d/.hidden", "h");
    tree.dir("d/sub");

    const FileInfo p(plain);
    ASSERT_TRUE(p.good());
    EXPECT_EQ(p.name(), "plain.txt");
    EXPECT_EQ(p.size(), 5u);
    // Normal means here that no other attribute applies: the read-only file and the directory
    // below are not normal.
    EXPECT_TRUE(p.isNormal());
    EXPECT_FALSE(p.isDirectory());
    EXPECT_FALSE(p.isReadOnly());
    EXPECT_FALSE(p.isHidden());

    EXPECT_TRUE(FileInfo(readOnly).isReadOnly());
    EXPECT_FALSE(FileInfo(readOnly).isNormal());
    EXPECT_TRUE(FileInfo(tree.path("d/.hidden")).isHidden());
    const FileInfo sub(tree.path("d/sub"));
    EXPECT_TRUE(sub.isDirectory());
    EXPECT_FALSE(sub.isNormal());
    // None of these attributes may show up for an ordinary file or directory.
    for (const FileInfo* fi : {&p, &sub})
        EXPECT_FALSE(fi->isArchive() || fi->isCompressed() || fi->isEncrypted() || fi->isOffLine() || fi->isSystem() ||
                     fi->isTemporary());

    // A spec with wildcards describes the first entry it selects.
    EXPECT_EQ(FileInfo(tree.path("d/pl*.t?t")).name(), "plain.txt");

    // A missing file is told by good() alone; the constructor must print nothing about it.
    testing::internal::CaptureStdout();
    const FileInfo missing(tree.path("d/missing.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(missing.good());
}

TEST(Win32FileInfo, SizeBeyondFourGigabytes)
{
    if (sizeof(size_t) < 8)
        GTEST_SKIP() << "size_t has 32 bits here";
    TempTree tree;
    // An empty file stretched by truncate: it has the size without taking up the space, where the
    // file system allows that.
    const std::string big = tree.file("big.bin");
    if (truncate(big.c_str(), 5000000000LL) != 0)
        GTEST_SKIP() << "the file system holds no sparse file of 5 GB";
    // The size does not fit 32 bits. One taken from the low half alone would be 5000000000 -
    // 4294967296 = 705032704.
    EXPECT_EQ(FileInfo(big).size(), 5000000000u);
}

TEST(Win32FileInfo, DateInLocalTimeAndComparisons)
{
    TempTree tree;
    const std::string march = tree.file("a/x.txt", "1");
    const std::string summer = tree.file("b/x.txt", "22");
    // Month, day, hour, minute and second have one digit each, so the texts below show that zeros
    // are put in front.
    setModified(march, localTime(2024, 3, 7, 9, 5, 3));
    setModified(summer, localTime(2024, 7, 31, 23, 59, 59));

    const FileInfo m(march);
    const FileInfo s(summer);
    EXPECT_EQ(m.date(FileInfo::fullformat), "03/07/2024 09:05:03");
    EXPECT_EQ(m.date(FileInfo::dateformat), "03/07/2024");
    EXPECT_EQ(m.date(FileInfo::timeformat), "09:05:03");
    // A value other than the three formats above gives the full form.
    EXPECT_EQ(m.date(static_cast<FileInfo::dateFormat>(7)), "03/07/2024 09:05:03");
    // Local time of that day, summer time included.
    EXPECT_EQ(s.date(FileInfo::fullformat), "07/31/2024 23:59:59");

    EXPECT_TRUE(m == s); // the same name in two directories
    EXPECT_TRUE(m.earlier(s));
    EXPECT_TRUE(s.later(m));
    EXPECT_FALSE(m.later(s));
    // The comparison is strict: a file is not earlier than itself.
    EXPECT_FALSE(m.earlier(m));
    EXPECT_TRUE(m.smaller(s));
    EXPECT_TRUE(s.larger(m));

    const FileInfo upper(tree.file("B.txt"));
    const FileInfo lower(tree.file("a.txt"));
    // Names are compared by their bytes, in which "B" comes before "a"; ignoring case would turn
    // the order round.
    EXPECT_TRUE(upper < lower);
    EXPECT_TRUE(lower > upper);
}

TEST(Win32Housekeeping, ResultsThatDifferFromLinux)
{
    TempTree tree;
    const std::string file = tree.file("f.txt", "content");
    const std::string dir = tree.dir("full");
    tree.file("full/inside.txt");

    const std::string fresh = tree.path("fresh");
    EXPECT_TRUE(Directory::create(fresh));
    EXPECT_TRUE(Directory::exists(fresh));
    EXPECT_FALSE(Directory::create(fresh)); // Linux: true
    EXPECT_FALSE(Directory::exists(file));  // Linux: true
    // File::exists is true for a directory, while Directory::exists is false for a file.
    EXPECT_TRUE(File::exists(dir));
    // A directory with something in it stays; the empty one on the next line goes.
    EXPECT_FALSE(Directory::remove(dir));
    EXPECT_TRUE(Directory::remove(fresh));
    EXPECT_FALSE(Directory::exists(fresh));

    const std::string empty = tree.dir("empty");
    EXPECT_FALSE(File::remove(empty)); // Linux: true
    EXPECT_TRUE(Directory::exists(empty));
    EXPECT_TRUE(File::remove(file));
    EXPECT_FALSE(File::exists(file));
    EXPECT_FALSE(File::remove(file));
}

TEST(Win32Housekeeping, CopyAndExists)
{
    TempTree tree;
    const std::string src = tree.file("src.txt", "new");
    // Longer than the new content, so a copy that did not cut the file first would leave "new and
    // longer".
    const std::string dst = tree.file("dst.txt", "old and longer");
    // With true as its last argument the copy refuses to replace a file that is there and leaves
    // its content alone.
    EXPECT_FALSE(File::copy(src, dst, true));
    EXPECT_EQ(testsupport::readFile(dst), "old and longer");
    // A moment long past, so that the time found on the copy cannot be that of the copying.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), longAgo, 0), 0);
    EXPECT_TRUE(File::copy(src, dst, false));
    EXPECT_EQ(testsupport::readFile(dst), "new");
    struct stat copied;
    ASSERT_EQ(stat(dst.c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtime, 1000000000) << "the copy carries the source's last write time"; // Linux: its own
    // The source is missing, and the failed copy must not leave an empty target behind.
    EXPECT_FALSE(File::copy(tree.path("missing"), tree.path("made"), false));
    EXPECT_FALSE(File::exists(tree.path("made")));
    // Onto itself, also by another spelling of its path: refused, content kept.
    EXPECT_FALSE(File::copy(src, src, false));
    // The two spellings differ as text but name one file, so comparing the strings would not be
    // enough: emptying the target would empty the source.
    EXPECT_FALSE(File::copy(src, backslashed(src), false));
    EXPECT_EQ(testsupport::readFile(src), "new");

    // A file nobody may read still exists (Linux: it counts as absent).
    const std::string secret = tree.file("secret.txt", "s");
    // Root can read a file whatever its mode, so the question is asked as `nobody`. That user can
    // reach the file because TempTree opens its root directory to others.
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    const auto seen = testsupport::runUnprivileged([&] { return File::exists(secret) ? "yes" : "no"; });
    if (!seen)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*seen, "yes");
}

TEST(Win32Housekeeping, LongPathsAreNeverCut)
{
    TempTree tree;
    std::string relative;
    // Eight names of 40 characters and seven separators make 327 characters, more than the 260 of
    // Windows' MAX_PATH.
    for (int i = 0; i < 8; ++i)
        relative += (i ? "/" : "") + std::string(40, static_cast<char>('a' + i));
    const std::string deep = tree.dir(relative);
    // Declared after the tree, so the process has left the directory by the time the tree is
    // removed.
    const InDirectory inside(deep);

    const std::string expected = backslashed(workingDirectory());
    ASSERT_GT(expected.size(), 300u);
    EXPECT_EQ(Directory::getCurrentDirectory(), expected);
    EXPECT_EQ(Path::getFullFileSpec("file.txt"), expected + "\\file.txt");
    // No directory "sub" exists here, so the ".." is worked out on the text alone.
    EXPECT_EQ(Path::getFullFileSpec("sub/../x.txt"), expected + "\\x.txt");
    EXPECT_TRUE(Directory::setCurrentDirectory(".."));
    // One step up is the same path without its last name.
    EXPECT_EQ(Directory::getCurrentDirectory(), expected.substr(0, expected.rfind('\\')));
}
