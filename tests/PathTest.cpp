/*
 * Checks how file specs are split into name, extension and directory, how they are joined again,
 * and which names a pattern selects. Each test walks literal inputs, and where these form a table,
 * SCOPED_TRACE names the failing row while the remaining rows still run. Only the test of full
 * specs sets up a tree on disk; the others pass plain strings.
 */
#include "FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using FileSystem::Path;

// A '/' anywhere makes '/' the separator, and a backslash separates only where there is no '/':
// "a/b\\c.txt" has the name "b\\c.txt". The bare name ends at the first dot but the extension
// starts after the last, so "file.tar.gz" gives "file" and "gz". Extensions come back in lower
// case, and a spec without a directory gives ".".
TEST(Path, NameExtAndDirectoryParts)
{
    struct Case {
        std::string spec, nameWithExt, nameWithoutExt, ext, path;
    };
    const Case cases[] = {
        {"dir/sub/file.tar.gz", "file.tar.gz", "file", "gz", "dir/sub/"},
        {"file.txt", "file.txt", "file", "txt", "."},
        {"noext", "noext", "noext", "", "."},
        {".profile", ".profile", "", "profile", "."},
        {"dir/.profile", ".profile", "", "profile", "dir/"},
        {"dir\\file.txt", "file.txt", "file", "txt", "dir\\"},
        {"a\\b/c.txt", "c.txt", "c", "txt", "a\\b/"},
        {"a/b\\c.txt", "b\\c.txt", "b\\c", "txt", "a/"},
        {"dir/", "", "", "", "dir/"},
        {"dir/File.TXT", "File.TXT", "File", "txt", "dir/"},
        {"archive.tar.gz", "archive.tar.gz", "archive", "gz", "."},
        {"file.", "file.", "file", "", "."},
        {"dir.d/file", "file", "file", "", "dir.d/"},
        {"a/b.c\\d", "b.c\\d", "b", "c\\d", "a/"},
        {"/file", "file", "file", "", "/"},
        {"dir/Sub/file.txt", "file.txt", "file", "txt", "dir/Sub/"},
        {"", "", "", "", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(Path::getName(c.spec, true), c.nameWithExt);
        EXPECT_EQ(Path::getName(c.spec, false), c.nameWithoutExt);
        EXPECT_EQ(Path::getExt(c.spec), c.ext);
        EXPECT_EQ(Path::getPath(c.spec), c.path);
    }
}

// A separator is added only if the path does not end in one. It is a backslash only when the path
// holds a backslash and no '/'.
TEST(Path, FileSpecReusesTheSeparatorOfThePath)
{
    struct Case {
        std::string path, name, expected;
    };
    const Case cases[] = {
        {"dir", "f", "dir/f"},          {"dir/", "f", "dir/f"},
        {"c:\\dir", "f", "c:\\dir\\f"}, {"c:\\dir\\", "f", "c:\\dir\\f"},
        {"a/b\\c", "f", "a/b\\c/f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Path::fileSpec(c.path, c.name), c.expected);
    }
}

TEST(Path, CaseMappingTouchesAsciiLettersOnly)
{
    EXPECT_EQ(Path::toUpper("aB1-z"), "AB1-Z");
    EXPECT_EQ(Path::toLower("aB1-Z"), "ab1-z");
    // In Latin-1, C4 and E4 are one letter in its two cases, so a mapping that followed such a
    // locale would change them.
    const std::string high = "\xC4\xE4\xFF\x80";
    EXPECT_EQ(Path::toLower(high), high);
    EXPECT_EQ(Path::toUpper(high), high);
}

TEST(Path, FullFileSpecNamesTheResolvedDirectory)
{
    testsupport::TempTree tree;
    tree.dir("sub");
    tree.dir("v1.");
    char resolvedRoot[4096];
    // The temporary root may itself lie behind a symbolic link, so the expected values start from
    // its resolved form.
    ASSERT_NE(realpath(tree.root().c_str(), resolvedRoot), nullptr);
    const std::string root = resolvedRoot;

    struct Case {
        std::string spec, expected;
    };
    // The result is the directory alone, without the file's name. No file.txt is created here, so
    // the file itself need not exist.
    const Case cases[] = {
        {tree.path("file.txt"), root},
        {tree.path("sub/../file.txt"), root},
        {tree.path("sub/x/y"), ""}, // the directory must exist
        {tree.path("sub/y"), root + "/sub"},
        // A directory whose name ends in a dot keeps its whole name.
        {tree.path("v1./f"), root + "/v1."},
        {tree.path("v1./."), root + "/v1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(Path::getFullFileSpec(c.spec), c.expected);
    }
}

TEST(Match, SelectsByExtensionOrByBaseName)
{
    struct Case {
        std::string name, pattern;
        bool expected;
    };
    // With "*.EXT" only the extension counts, in any case: "data*.txt" selects "a.txt". With
    // "NAME.*" the name up to its first dot must be equal, case included. A lone "*" is an
    // ordinary name.
    const Case cases[] = {
        {"a.txt", "*.txt", true},
        {"a.TXT", "*.txt", true},
        {"a.txt", "*.TXT", true},
        {"a.txt", "data*.txt", true},
        {"a.tar.gz", "*.gz", true},
        {"c.txt.bak", "*.txt", false},
        {".hidden.txt", "*.txt", true},
        {"notes", "*.*", true},
        {"notes", "*.", true},
        {"file.", "*.", true},
        {"a.b", "*.", false},
        {"report.txt", "report.*", true},
        {"report.tar.gz", "report.*", true},
        {"report", "report.*", true},
        {"reports.txt", "report.*", false},
        {"Report.txt", "report.*", false},
        {"a.txt", "A.*", false},
        {"*", "*", true},
        {"a", "*", false},
        {"a", "", false},
        {"notes", "notes", true},
        {"notes", "NOTES", false},
        {"x.md", "*.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " against " + c.pattern);
        EXPECT_EQ(match(c.name, c.pattern), c.expected);
    }
}
