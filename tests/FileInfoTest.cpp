// File information: kind, size, attributes, dates and comparisons.

#include "FileSystem.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

using FileSystem::FileInfo;

namespace {

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        // The value is copied into a string at once, because a later setenv can invalidate the
        // pointer getenv gave.
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        set(zone);
    }
    ~TimeZone()
    {
        // An unset TZ and an empty one are different settings, so a variable that was not there is
        // removed again instead of being set to an empty text.
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, possibly after another test had set its own.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

    // Without tzset here: the code under test must bring it up to date.
    static void set(const char* zone) { ::setenv("TZ", zone, 1); }

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> saved_;
};

void setModified(const std::string& path, time_t seconds, long nanoseconds = 0)
{
    // UTIME_OMIT leaves the access time alone; only the modification time is set, to the
    // nanosecond.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The snapshot of `path`, with what it printed to standard output.
FileInfo infoOf(const std::string& path, std::string* printed = nullptr)
{
    // Output is captured for every snapshot, even when the caller does not ask for it, because a
    // failed one prints its message while it is being constructed.
    testing::internal::CaptureStdout();
    FileInfo info(path);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return info;
}

// True when none of these six attributes is reported, which the tests expect of every entry, found
// or missing.
bool noWindowsAttribute(const FileInfo& info)
{
    return !info.isArchive() && !info.isCompressed() && !info.isEncrypted() && !info.isOffLine() && !info.isSystem() &&
           !info.isTemporary();
}

} // namespace

TEST(FileInfo, KindsOfEntries)
{
    testsupport::TempTree tree;
    const std::string file = tree.file("data.txt", "12345");
    const std::string dir = tree.dir("sub");
    tree.file("sub/inner", "x");
    const std::string fileLink = tree.symlink(file, "toFile");
    const std::string dirLink = tree.symlink(dir, "toDir");
    // Links take the kind of what they point to but keep their own name. The device is neither a
    // directory nor normal, so the two flags are not opposites.
    const struct {
        std::string path;
        std::string name;
        bool directory;
        bool normal;
    } cases[] = {
        {file, "data.txt", false, true}, {dir, "sub", true, false},           {fileLink, "toFile", false, true},
        {dirLink, "toDir", true, false}, {"/dev/null", "null", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string printed;
        const FileInfo info = infoOf(c.path, &printed);
        ASSERT_TRUE(info.good());
        EXPECT_EQ(printed, "");
        EXPECT_EQ(info.name(), c.name);
        EXPECT_EQ(info.isDirectory(), c.directory);
        EXPECT_EQ(info.isNormal(), c.normal);
        EXPECT_TRUE(noWindowsAttribute(info));
    }
    EXPECT_EQ(infoOf(file).size(), 5u);
    EXPECT_EQ(infoOf(fileLink).size(), 5u) << "a link describes the file it points to";
    EXPECT_EQ(infoOf(tree.file("empty")).size(), 0u);
}

TEST(FileInfo, MissingPathPrintsTheSystemMessage)
{
    testsupport::TempTree tree;
    // The link itself exists, but following it leads nowhere, so it fails with the same error as a
    // missing file.
    const std::string dangling = tree.symlink(tree.path("nowhere"), "dangling");
    for (const std::string& path : {tree.path("missing.txt"), dangling, tree.path("missing/below")}) {
        SCOPED_TRACE(path);
        std::string printed;
        const FileInfo info = infoOf(path, &printed);
        EXPECT_FALSE(info.good());
        EXPECT_EQ(printed, std::strerror(ENOENT)) << "the message, with no line break";
        EXPECT_EQ(info.size(), 0u);
        EXPECT_EQ(info.date(FileInfo::fullformat), "");
        EXPECT_FALSE(info.isDirectory());
        EXPECT_FALSE(info.isNormal());
        EXPECT_FALSE(info.isReadOnly());
        EXPECT_TRUE(noWindowsAttribute(info));
    }
    // The name comes from the path, so it is known even though the system had nothing to report.
    EXPECT_EQ(infoOf(tree.path("missing.txt")).name(), "missing.txt");
}

TEST(FileInfo, ReadOnlyFromTheWriteBits)
{
    testsupport::TempTree tree;
    const std::string path = tree.file("f", "x");
    // A single write bit for owner, group or others is enough to make a file not read-only. Mode
    // 0464, for example, gives only the group write access and still counts as writable, so the
    // flag does not say whether the current user may write.
    const struct {
        mode_t mode;
        bool readOnly;
    } cases[] = {
        {0444, true}, {0000, true}, {0555, true}, {0644, false}, {0200, false}, {0464, false}, {0446, false},
    };
    for (const auto& c : cases) {
        // The trace shows the mode in decimal, so 0444 appears as 292.
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(infoOf(path).isReadOnly(), c.readOnly);
    }
}

TEST(FileInfo, HiddenByTheLastComponentOnly)
{
    testsupport::TempTree tree;
    // A file inside ".config" is not hidden, since a dot counts only at the start of the last
    // component.
    const struct {
        std::string path;
        bool hidden;
    } cases[] = {
        {tree.file("dir/.bashrc"), true},
        {tree.file(".config/file"), false},
        {tree.dir(".hiddenDir"), true},
        {tree.file("visible"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(infoOf(c.path).isHidden(), c.hidden);
    }
}

TEST(FileInfo, DateInLocalTime)
{
    testsupport::TempTree tree;
    // 2024-03-07 06:05:03 UTC and 2024-01-01 04:59:59 UTC.
    constexpr time_t march7 = 1709791503;
    constexpr time_t newYear = 1704085199;
    // In these zone strings a minus sign means ahead of UTC. "XYZ-3" turns 06:05:03 into 09:05:03,
    // and "XYZ+5" takes 04:59:59 on January 1 back to 23:59:59 on December 31, so day, month and
    // year must change with the hour.
    const struct {
        const char* zone;
        time_t modified;
        const char* full;
        const char* dateOnly;
        const char* timeOnly;
    } cases[] = {
        {"XYZ-3", march7, "03/07/2024 09:05:03", "03/07/2024", "09:05:03"},
        {"UTC0", march7, "03/07/2024 06:05:03", "03/07/2024", "06:05:03"},
        {"XYZ+5", newYear, "12/31/2023 23:59:59", "12/31/2023", "23:59:59"},
        {"UTC0", newYear, "01/01/2024 04:59:59", "01/01/2024", "04:59:59"},
    };
    // Declared before the loop changes the zone, so the original one comes back however the test
    // ends.
    TimeZone restore("UTC0");
    ::tzset();
    const std::string path = tree.file("dated", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.full);
        // Almost a full second is added, and the expected times show that it is dropped, not
        // rounded up.
        setModified(path, c.modified, 999999999);
        const FileInfo info = infoOf(path);
        // The zone changes after the snapshot was taken, so date must convert when it is called
        // and not keep a text made earlier.
        TimeZone::set(c.zone);
        EXPECT_EQ(info.date(FileInfo::fullformat), c.full);
        EXPECT_EQ(info.date(FileInfo::dateformat), c.dateOnly);
        EXPECT_EQ(info.date(FileInfo::timeformat), c.timeOnly);
        EXPECT_EQ(info.date(static_cast<FileInfo::dateFormat>(7)), c.full) << "an unknown form gives the full one";
    }
}

TEST(FileInfo, ComparedByName)
{
    testsupport::TempTree tree;
    const FileInfo ax = infoOf(tree.file("a/x.txt"));
    const FileInfo bx = infoOf(tree.file("b/x.txt"));
    const FileInfo upper = infoOf(tree.file("B.txt"));
    const FileInfo lower = infoOf(tree.file("a.txt"));
    const FileInfo prefix = infoOf(tree.file("a.tx"));
    const FileInfo missing = infoOf(tree.path("c/x.txt"));
    // The rows refer to the snapshots above instead of copying them, so those must outlive the
    // table.
    const struct {
        const char* what;
        const FileInfo& left;
        const FileInfo& right;
        int order; // -1 less, 0 equal, 1 greater
    } cases[] = {
        {"same name, other directories", ax, bx, 0},
        {"upper case sorts first", upper, lower, -1},
        {"lower case sorts last", lower, upper, 1},
        {"prefix first", prefix, lower, -1},
        {"failed snapshot still has its name", missing, ax, 0},
        {"failed snapshot ordered by name", lower, missing, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Names compare byte by byte: 'B' comes before 'a', and "a.tx" before "a.txt". Directories
        // play no part, so "a/x.txt" and "b/x.txt" are equal, and exactly one of the three
        // operators may hold for a pair.
        EXPECT_EQ(c.left < c.right, c.order < 0);
        EXPECT_EQ(c.left == c.right, c.order == 0);
        EXPECT_EQ(c.left > c.right, c.order > 0);
    }
}

TEST(FileInfo, ComparedByDateAndSize)
{
    testsupport::TempTree tree;
    const std::string older = tree.file("older", "12");
    const std::string newer = tree.file("newer", "12345");
    const std::string sameSecond = tree.file("sameSecond", "54321");
    // The first two times are only a tenth of a second apart but fall in different seconds, so one
    // is earlier. The last two are almost a second apart within the same second and count as
    // equal.
    setModified(older, 1700000000, 900000000);
    setModified(newer, 1700000001, 0);
    setModified(sameSecond, 1700000001, 999999999);
    const FileInfo o = infoOf(older);
    const FileInfo n = infoOf(newer);
    const FileInfo s = infoOf(sameSecond);
    const FileInfo missing = infoOf(tree.path("missing"));

    EXPECT_TRUE(o.earlier(n));
    EXPECT_FALSE(o.later(n));
    EXPECT_TRUE(n.later(o));
    EXPECT_FALSE(n.earlier(o));
    EXPECT_FALSE(n.earlier(s)) << "nanoseconds do not count";
    EXPECT_FALSE(n.later(s));
    EXPECT_FALSE(s.earlier(n));

    EXPECT_TRUE(o.smaller(n));
    EXPECT_FALSE(o.larger(n));
    EXPECT_TRUE(n.larger(o));
    EXPECT_FALSE(n.smaller(s)) << "equal sizes";
    EXPECT_FALSE(n.larger(s));

    // A failed snapshot has no date or size to compare.
    for (const FileInfo* other : {&o, &n}) {
        // Every comparison with a failed snapshot is false from either side. Code that sorts by
        // date or size must therefore not take "neither earlier nor later" to mean equal without
        // testing good first.
        EXPECT_FALSE(missing.earlier(*other));
        EXPECT_FALSE(missing.later(*other));
        EXPECT_FALSE(missing.smaller(*other));
        EXPECT_FALSE(missing.larger(*other));
        EXPECT_FALSE(other->earlier(missing));
        EXPECT_FALSE(other->later(missing));
        EXPECT_FALSE(other->smaller(missing));
        EXPECT_FALSE(other->larger(missing));
    }
}
