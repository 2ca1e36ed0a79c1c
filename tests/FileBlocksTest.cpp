// Byte blocks and the binary side of the file handle.

#include "FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using FileSystem::Block;
using FileSystem::Byte;
using FileSystem::File;

namespace {

// Built from a pointer range and not from a C string, so NUL bytes inside the text are kept. An
// empty string gives an empty range and so an empty block.
Block blockOf(const std::string& bytes)
{
    return Block(bytes.data(), bytes.data() + bytes.size());
}

// The explicit size keeps NUL bytes in the string, so comparisons cover the whole block.
std::string bytesOf(const Block& block)
{
    return std::string(block.data(), block.size());
}

} // namespace

TEST(Block, ConstructionAndAppend)
{
    const Block zeros(3);
    EXPECT_EQ(bytesOf(zeros), std::string(3, '\0'));
    EXPECT_EQ(Block(0).size(), 0u);

    // The length 4 is needed because the second byte is NUL, where the literal would otherwise be
    // cut to "a".
    const std::string source("a\0b\n", 4);
    Block copied = blockOf(source);
    EXPECT_EQ(bytesOf(copied), source);
    copied.push_back('z');
    EXPECT_EQ(bytesOf(copied), source + "z");
    copied[1] = 'x';
    EXPECT_EQ(copied[1], 'x');
    EXPECT_EQ(bytesOf(blockOf(source)), source) << "a copy is independent of the block it came from";
}

TEST(Block, IndexIsBoundsTested)
{
    Block block = blockOf("abcd");
    // Indexing through a const reference selects the const overload, which must test its bounds as
    // well.
    const Block& constant = block;
    EXPECT_EQ(block[3], 'd');
    EXPECT_EQ(constant[3], 'd');
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { block[4]; }), "index out of range in Block");
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { (void)constant[4]; }), "index out of range in Block");
    // An empty block has no valid index, not even 0.
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { Block(0)[0]; }), "index out of range in Block");
}

TEST(Block, Equality)
{
    const std::string empty;
    // Blocks are equal when both length and bytes agree. A shorter block that is a prefix differs
    // from the longer one whichever side it is on, and both operators are checked so that they
    // stay opposites.
    const struct {
        Block left;
        Block right;
        bool equal;
    } cases[] = {
        {Block(0), Block(0), true},
        {Block(0), blockOf(empty), true},
        {Block(2), blockOf(std::string(2, '\0')), true},
        {blockOf("abc"), blockOf("abc"), true},
        {blockOf("abc"), blockOf("abd"), false},
        {blockOf("abc"), blockOf("ab"), false},
        {blockOf("ab"), blockOf("abc"), false},
        {Block(0), Block(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + bytesOf(c.left) + "' vs '" + bytesOf(c.right) + "'");
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.left != c.right, !c.equal);
    }
}

TEST(FileBlocks, TenByteFileEndsWithShortBlock)
{
    testsupport::TempTree tree;
    // The literal is split after "\0" because the digits 4 and 5 would otherwise be read as part
    // of the octal escape. The length 10 keeps the NUL inside the content.
    const std::string content(
        "0\n2\0"
        "456789",
        10);
    File file(tree.file("ten", content));
    ASSERT_TRUE(file.open(File::in, File::binary));
    EXPECT_EQ(bytesOf(file.getBlock(4)), content.substr(0, 4));
    EXPECT_TRUE(file.isGood());
    EXPECT_EQ(bytesOf(file.getBlock(4)), content.substr(4, 4));
    EXPECT_TRUE(file.isGood());
    EXPECT_EQ(bytesOf(file.getBlock(4)), content.substr(8));
    // Ten bytes in blocks of four give 4, 4 and 2. The short third block is what shows the end,
    // and from then on a read throws instead of giving an empty block.
    EXPECT_FALSE(file.isGood());
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { file.getBlock(4); }), "input stream not open");
}

TEST(FileBlocks, ExactMultipleStaysGoodUntilEmptyBlock)
{
    testsupport::TempTree tree;
    File file(tree.file("eight", "abcdefgh"));
    ASSERT_TRUE(file.open(File::in, File::binary));
    EXPECT_EQ(bytesOf(file.getBlock(4)), "abcd");
    EXPECT_EQ(bytesOf(file.getBlock(4)), "efgh");
    // Both blocks came back full, so nothing has shown the end of the file yet. A reading loop
    // must therefore expect one last empty block when the size is a multiple of the block size.
    EXPECT_TRUE(file.isGood());
    EXPECT_EQ(file.getBlock(4).size(), 0u);
    EXPECT_FALSE(file.isGood());
}

TEST(FileBlocks, LargeReadsAndHugeRequests)
{
    testsupport::TempTree tree;
    std::string content;
    // The values run through 0 to 250 before they repeat, so the content holds NUL bytes and line
    // breaks, and a piece read from the wrong offset would differ.
    for (int i = 0; i < 200000; ++i)
        content.push_back(static_cast<char>(i * 7 % 251));
    const std::string path = tree.file("big", content);

    File pieces(path);
    ASSERT_TRUE(pieces.open(File::in, File::binary));
    // The first request leaves 50000 of the 200000 bytes, so the second one comes back short and
    // ends the reading.
    EXPECT_EQ(bytesOf(pieces.getBlock(150000)), content.substr(0, 150000));
    EXPECT_TRUE(pieces.isGood());
    EXPECT_EQ(bytesOf(pieces.getBlock(150000)), content.substr(150000));
    EXPECT_FALSE(pieces.isGood());

    // A request far beyond the file gives what there is.
    File whole(path);
    ASSERT_TRUE(whole.open(File::in, File::binary));
    // This is the largest value size_t can hold, so the block has to be sized by what is read and
    // not by what was asked for.
    EXPECT_EQ(bytesOf(whole.getBlock(static_cast<size_t>(-1))), content);
    EXPECT_FALSE(whole.isGood());

    File none(path);
    ASSERT_TRUE(none.open(File::in, File::binary));
    EXPECT_EQ(none.getBlock(0).size(), 0u);
    // Asking for zero bytes gives an empty block without ending the reading, unlike an empty block
    // from a larger request.
    EXPECT_TRUE(none.isGood());
}

TEST(FileBlocks, WrittenBlocksReadBack)
{
    testsupport::TempTree tree;
    const std::string path = tree.path("out");
    // Carriage return, line feed, NUL and 0xff would each show up a text conversion in binary
    // mode.
    const std::string first("\0\r\n\xff", 4);
    const std::string second(100000, 'q');
    {
        File file(path);
        ASSERT_TRUE(file.open(File::out, File::binary));
        file.putBlock(blockOf(first));
        // An empty block adds nothing to the file and leaves the handle good.
        file.putBlock(Block(0));
        file.putBlock(blockOf(second));
        EXPECT_TRUE(file.isGood());
        // Closing comes before the file is read back, so that no written bytes are still waiting
        // in a buffer.
        file.close();
    }
    EXPECT_EQ(testsupport::readFile(path), first + second);

    File reader(path);
    ASSERT_TRUE(reader.open(File::in, File::binary));
    EXPECT_EQ(reader.getBlock(first.size() + second.size()), blockOf(first + second));
}

TEST(FileBlocks, MisuseThrows)
{
    testsupport::TempTree tree;
    const std::string path = tree.file("f", "content");
    const Block block = blockOf("xy");
    // Each row opens the file once or twice and then makes one wrong call. The expected messages
    // also fix the order of the tests: text input followed by output complains about text mode,
    // not about the direction. A null message stands for a handle that is never opened.
    const struct {
        const char* what;
        File::direction first;
        File::direction second; // same as first: opened once
        File::type typ;
        bool reads;
        const char* message;
    } cases[] = {
        {"getBlock, never opened", File::in, File::in, File::binary, true, nullptr},
        {"getBlock, text input", File::in, File::in, File::text, true, "reading binary from text file"},
        {"getBlock, binary output only", File::out, File::out, File::binary, true, "input stream not open"},
        {"getBlock, input then output", File::in, File::out, File::binary, true, "reading output file"},
        {"getBlock, text input then output", File::in, File::out, File::text, true, "reading binary from text file"},
        {"putBlock, text output", File::out, File::out, File::text, false, "writing binary to text file"},
        {"putBlock, binary input only", File::in, File::in, File::binary, false, "output stream not open"},
        {"putBlock, output then input", File::out, File::in, File::binary, false, "writing input file"},
        {"putBlock, text output then input", File::out, File::in, File::text, false, "writing binary to text file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening for output in an earlier row can change the file, so each row starts from the
        // same content.
        tree.file("f", "content");
        File file(path);
        std::string expected;
        if (c.message == nullptr) {
            expected = "input stream not open";
        } else {
            expected = c.message;
            ASSERT_TRUE(file.open(c.first, c.typ));
            if (c.second != c.first) {
                // The second open is made on the same handle without a close between, and it must
                // succeed for the row to test anything.
                ASSERT_TRUE(file.open(c.second, c.typ));
            }
        }
        if (c.reads)
            EXPECT_EQ(testsupport::runtimeErrorOf([&] { file.getBlock(2); }), expected);
        else
            EXPECT_EQ(testsupport::runtimeErrorOf([&] { file.putBlock(block); }), expected);
    }
    File neverOpened(path);
    EXPECT_EQ(testsupport::runtimeErrorOf([&] { neverOpened.putBlock(block); }), "output stream not open");
}
