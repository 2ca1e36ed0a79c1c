/*
 * Checks how a File handle reads and writes text lines: where a line ends, which misuse throws
 * which message, when output reaches the disk and what isGood reports. The tests build their files
 * in a TempTree, open handles on them and compare the lines, the messages or the bytes on disk. A
 * handle remembers its direction and mode from open, so the same getLine or putLine call can work,
 * or fail with a different message, depending on what was opened before it.
 */
#include "FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using FileSystem::File;
using testsupport::TempTree;

namespace {

// Reads the file line by line as a caller of the handle does: isGood, then
// getLine.
std::vector<std::string> readLines(const std::string& path)
{
    File f(path);
    std::vector<std::string> lines;
    // A failed open gives no lines at all, which stays distinct from the single empty line of an
    // empty file.
    if (!f.open(File::in, File::text))
        return lines;
    // isGood is asked before each read, so the end is noticed only by a read that meets it: "a\n"
    // gives "a", then one more read gives "".
    while (f.isGood())
        lines.push_back(f.getLine());
    return lines;
}

} // namespace

TEST(FileLines, LinesAsTheyAreRead)
{
    const std::string line254(254, 'x');
    // Two letters make the cut visible: only the 254 y's may come back, and no z may turn up as a
    // line of its own.
    const std::string line300 = std::string(254, 'y') + std::string(46, 'z');
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> expected;
    };
    // The NUL case passes its length, 8, because a string made from the bare literal would end at
    // the NUL.
    const Case cases[] = {
        {"no final line feed", "a\nb", {"a", "b"}},
        {"final line feed", "a\n", {"a", ""}},
        {"empty file", "", {""}},
        {"empty lines kept", "\n\nc", {"", "", "c"}},
        {"carriage return stays", "a\r\nb\r\n", {"a\r", "b\r", ""}},
        {"254 characters fit", line254 + "\nnext", {line254, "next"}},
        {"255 characters or more end the reading", line300 + "\nnever", {std::string(254, 'y')}},
        {"a NUL cuts its line", std::string("ab\0cd\nef", 8), {"ab", "ef"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        EXPECT_EQ(readLines(tree.file("f", c.content)), c.expected);
    }
}

TEST(FileLines, MisuseThrowsItsMessage)
{
    TempTree tree;
    const std::string path = tree.file("f", "abc\n");

    File unopened(path);
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { unopened.getLine(); }), "input stream not open");
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { unopened.putLine("x", true); }), "output stream not open");

    File binaryIn(path);
    ASSERT_TRUE(binaryIn.open(File::in, File::binary));
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { binaryIn.getLine(); }), "getting text line from binary file");

    File textIn(path);
    ASSERT_TRUE(textIn.open(File::in, File::text));
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { textIn.putLine("x", true); }), "output stream not open");

    File binaryOut(tree.path("out.bin"));
    ASSERT_TRUE(binaryOut.open(File::out, File::binary));
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { binaryOut.putLine("x", true); }), "writing text line to binary file");

    File textOut(tree.path("out.txt"));
    ASSERT_TRUE(textOut.open(File::out, File::text));
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { textOut.getLine(); }), "input stream not open");

    // Both directions opened: the later one decides what is misuse.
    const std::string bothPath = tree.file("both.txt", "line\n");
    File inThenOut(bothPath);
    ASSERT_TRUE(inThenOut.open(File::in, File::text));
    ASSERT_TRUE(inThenOut.open(File::out, File::text));
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { inThenOut.getLine(); }), "reading output file");
    // both2.txt does not exist yet; opening it for output first creates it, so that the open for
    // input can succeed.
    File outThenIn(tree.path("both2.txt"));
    ASSERT_TRUE(outThenIn.open(File::out, File::text));
    ASSERT_TRUE(outThenIn.open(File::in, File::text));
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { outThenIn.putLine("x", true); }), "writing input file");
}

TEST(FileLines, PutLineWritesAndFlushesAtOnce)
{
    TempTree tree;
    const std::string path = tree.file("out.txt", "old content that is longer");
    File f(path);
    ASSERT_TRUE(f.open(File::out, File::text));
    EXPECT_EQ(testsupport::readFile(path), ""); // truncated on open
    f.putLine("abc", true);
    // Read back while f is still open, so the bytes must have left the handle without a close.
    EXPECT_EQ(testsupport::readFile(path), "abc\n");
    f.putLine("de", false);
    EXPECT_EQ(testsupport::readFile(path), "abc\nde");
    EXPECT_TRUE(f.isGood());
    EXPECT_EQ(f.name(), path);
}

TEST(FileLines, GoodOnlyEverTurnsFalse)
{
    TempTree tree;
    File missing(tree.path("missing"));
    EXPECT_FALSE(missing.open(File::in, File::text));
    missing.clear();
    EXPECT_FALSE(missing.isGood());

    const std::string path = tree.file("f", "a\n");
    // Asking isGood before open spoils the handle for good: the open fails although the file
    // exists.
    File askedTooEarly(path);
    EXPECT_FALSE(askedTooEarly.isGood()); // never opened
    EXPECT_FALSE(askedTooEarly.open(File::in, File::text));
}
