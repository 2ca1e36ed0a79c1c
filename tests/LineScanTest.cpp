// The line mode of the scan (scanLines): each matching line with its number,
// offset and bytes, against a model that splits the file at its line feeds;
// the limit per file, the cut of a long line, counts, and a file scanned as
// ranges that number their lines on from each other.

#include "LineScan.h"

#include "AsciiCase.h"
#include "NeedleMatcher.h"
#include "SearchFileSystem.h"
#include "TestSupport.h"
#include "TextSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

using testsupport::TempTree;

namespace {

constexpr size_t block = scanBlockSize;

struct Line {
    std::uint64_t number, offset;
    std::string text;
    bool cut;
    bool operator==(const Line& o) const
    {
        return number == o.number && offset == o.offset && text == o.text && cut == o.cut;
    }
};

std::ostream& operator<<(std::ostream& out, const Line& line)
{
    return out << line.number << "@" << line.offset << (line.cut ? " cut " : " ") << line.text.size() << " bytes "
               << testing::PrintToString(line.text.substr(0, 40));
}

// Split at each line feed; a last line without one is a line too.
std::vector<Line> modelLines(const std::string& content, const std::string& needle, bool caseless,
                             const LineLimits& limits, std::uint64_t* count = nullptr)
{
    std::vector<Line> found;
    std::uint64_t matched = 0;
    if (needle.find('\n') == std::string::npos) {
        std::uint64_t number = 1;
        for (size_t start = 0; start < content.size() && matched < limits.perFile; ++number) {
            const size_t end = std::min(content.find('\n', start), content.size());
            const std::string line = content.substr(start, end - start);
            if ((caseless ? asciiLowered(line).find(asciiLowered(needle)) : line.find(needle)) != std::string::npos) {
                ++matched;
                const bool cut = line.size() > limits.lineBytes;
                found.push_back({number, start, cut ? line.substr(0, limits.lineBytes) : line, cut});
            }
            start = end + 1;
        }
    }
    if (count != nullptr)
        *count = matched;
    return found;
}

std::vector<Line> linesOf(const FoundLines& found)
{
    std::vector<Line> lines;
    for (const auto& line : found.lines)
        lines.push_back({line.number, line.offset, std::string(found.text(line)), line.cut});
    return lines;
}

FoundLines scanRange(const std::string& path, const NeedleMatcher& matcher, const LineLimits& limits, LineRange range,
                     ScanBuffer& buffer)
{
    FileSystem::BlockReader reader(path);
    EXPECT_TRUE(reader.isOpen());
    if (range.begin > 0)
        reader.limitTo(range.begin - 1, reader.size());
    FoundLines found;
    int unreadable = -1;
    vessrin::detail::scanLines(matcher, reader, buffer, ScanStop{}, limits, range, found, unreadable);
    EXPECT_EQ(unreadable, 0);
    return found;
}

FoundLines scanFile(const std::string& path, const std::string& needle, bool caseless, const LineLimits& limits,
                    ScanBuffer& buffer)
{
    const NeedleMatcher matcher(needle, caseless ? LetterCase::ignored : LetterCase::exact);
    return scanRange(path, matcher, limits, LineRange{}, buffer);
}

// The file cut into ranges at `cuts`, each scanned alone, put together.
FoundLines scanInRanges(const std::string& path, const std::string& needle, const LineLimits& limits,
                        const std::vector<std::uint64_t>& cuts, std::uint64_t size, ScanBuffer& buffer)
{
    const NeedleMatcher matcher(needle);
    FoundLines whole;
    std::uint64_t begin = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const std::uint64_t end = i < cuts.size() ? cuts[i] : size;
        whole.append(scanRange(path, matcher, limits, LineRange{begin, end}, buffer), limits.perFile);
        begin = end;
    }
    return whole;
}

struct Content {
    const char* what;
    std::string bytes;
};

// Files whose lines meet the scan's blocks in every way that matters.
std::vector<Content> contents()
{
    const std::string n = "needle";
    std::vector<Content> all = {
        {"empty", ""},
        {"one line feed", "\n"},
        {"only the text", n},
        {"at the very start and end", n + " middle\nmiddle " + n},
        {"several on a line, one line", n + n + " x " + n + "\n"},
        {"empty lines between", "\n\n" + n + "\n\n\n" + n + "\n\n"},
        {"CRLF and a lone CR", "a " + n + "\r\nb\r\n\r" + n + "\rc\r\n" + n + "\r"},
        {"NUL bytes", std::string("\0", 1) + n + std::string("\0\n\0\0\n", 5) + "x" + n + std::string(1, '\0')},
        {"no final line end", "first\nsecond " + n},
        {"a line across the first block's end", std::string(block - 10, 'x') + "\nab " + n + " cd\nlast"},
        {"the text across a block's end", std::string(block - 3, 'x') + n + "\n" + n},
        {"a line end as a block's last byte", std::string(block - 1, 'x') + "\n" + n + "\n"},
        {"a line end as the next block's first byte", std::string(block, 'x') + "\n" + n},
        {"the text ending a block", std::string(block - n.size(), 'x') + n + "\nx"},
        {"a long line over three blocks, the text in its third", "a\n" + std::string(2 * block + 77, 'y') + n + "z\nb"},
        {"a long line with the text at its start", n + std::string(3 * block, 'y') + "\n" + n},
        {"a long matching line as the last, no line end", "\n" + n + std::string(2 * block, 'q')},
        {"a long line without the text", std::string(3 * block, 'y') + "\n" + n + "\n"},
        {"the text in either case", "NEEDLE\nNeEdLe " + n + "\nneedl\n"},
    };
    // Lines of every length from 0 to past two blocks, some holding the
    // text at their start, middle or end, in a file many blocks long.
    std::mt19937 random(37);
    std::string mixed;
    while (mixed.size() < 9 * block) {
        const size_t length = random() % 4 == 0 ? random() % (2 * block + 300) : random() % 200;
        std::string line(length, 'a' + static_cast<char>(random() % 3));
        if (random() % 3 == 0 && length >= n.size())
            line.replace(random() % (length - n.size() + 1), n.size(), random() % 2 ? n : "NeeDLE");
        mixed += line + (random() % 7 == 0 ? "\r\n" : "\n");
    }
    all.push_back({"lines of every length over many blocks", mixed});
    return all;
}

} // namespace

TEST(LineScan, EveryMatchingLineWithItsNumberOffsetAndBytes)
{
    const std::vector<Content> cases = contents();
    const struct {
        const char* what;
        std::string needle;
        bool caseless;
    } needles[] = {{"exact", "needle", false},
                   {"ignoring case", "nEEdle", true},
                   {"one byte", "n", false},
                   {"the empty text", "", false},
                   {"a text with a line end", "e\nn", false},
                   {"a NUL", std::string("\0n", 2), false}};
    ScanBuffer buffer; // one for every file, as a worker's
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        const std::string path = tree.file("f", c.bytes);
        for (const auto& needle : needles) {
            SCOPED_TRACE(needle.what);
            const LineLimits whole;
            const FoundLines found = scanFile(path, needle.needle, needle.caseless, whole, buffer);
            std::uint64_t count = 0;
            EXPECT_EQ(linesOf(found), modelLines(c.bytes, needle.needle, needle.caseless, whole, &count));
            EXPECT_EQ(found.count, count);

            LineLimits counting;
            counting.countOnly = true;
            const FoundLines counted = scanFile(path, needle.needle, needle.caseless, counting, buffer);
            EXPECT_EQ(counted.count, count) << "counting alone";
            EXPECT_TRUE(counted.lines.empty() && counted.bytes.empty());
        }
    }
}

// The first N matching lines and no more; lines past a cap are cut to it,
// and say so; a count stops at the limit too.
TEST(LineScan, LimitPerFileAndCutOfLongLines)
{
    const std::string n = "needle";
    const std::string longLine = std::string(100, 'a') + n + std::string(3 * block, 'b');
    const std::string content = n + " 1\nx\n" + n + " 2\n" + longLine + "\n" + n + " 4\n" + n;
    const struct {
        const char* what;
        std::uint64_t perFile, lineBytes;
    } limits[] = {
        {"the first line only", 1, noLimit},
        {"the first three", 3, noLimit},
        {"more than there are", 99, noLimit},
        {"none", 0, noLimit},
        {"cut to 10 bytes", noLimit, 10},
        {"cut inside the text", noLimit, 103},
        {"cut at a block's length", noLimit, block},
        {"cut to nothing", noLimit, 0},
        {"cut just past the shorter lines", 4, 9},
    };
    TempTree tree;
    const std::string path = tree.file("f", content);
    ScanBuffer buffer;
    for (const auto& l : limits) {
        SCOPED_TRACE(l.what);
        LineLimits limit;
        limit.perFile = l.perFile;
        limit.lineBytes = l.lineBytes;
        std::uint64_t count = 0;
        const auto expected = modelLines(content, n, false, limit, &count);
        const FoundLines found = scanFile(path, n, false, limit, buffer);
        EXPECT_EQ(linesOf(found), expected);
        EXPECT_EQ(found.count, count);
        limit.countOnly = true;
        EXPECT_EQ(scanFile(path, n, false, limit, buffer).count, count) << "counting alone";
    }
    // The long line itself, as the model says: 3 blocks kept whole unless cut.
    LineLimits cut;
    cut.lineBytes = 103;
    const FoundLines found = scanFile(path, n, false, cut, buffer);
    ASSERT_EQ(found.lines.size(), 5U);
    EXPECT_TRUE(found.lines[2].cut);
    EXPECT_EQ(found.text(found.lines[2]), std::string(100, 'a') + "nee");
    EXPECT_FALSE(found.lines[3].cut);
}

// Ranges cut anywhere (inside a line, on a line end, just after one, in a
// long line that spans several ranges) put together give the whole file's
// lines, numbered across the ranges.
TEST(LineScan, RangesNumberTheirLinesOnFromEachOther)
{
    const std::string n = "needle";
    const std::string content = "a\n" + n + " b\n\nc " + n + "\n" + std::string(3 * block, 'l') + n + "\n" + n + "\n" +
                                std::string(2 * block, 'm') + "\nz " + n;
    TempTree tree;
    const std::string path = tree.file("f", content);
    const std::uint64_t size = content.size();
    const LineLimits whole;
    const auto expected = modelLines(content, n, false, whole);
    ScanBuffer buffer;
    // Every cut among the first lines, then cuts in and around the long ones.
    std::vector<std::uint64_t> single;
    for (std::uint64_t at = 1; at < 24; ++at)
        single.push_back(at);
    for (const std::uint64_t at : {std::uint64_t{block}, std::uint64_t{3 * block + 20}, std::uint64_t{3 * block + 30},
                                   size - n.size() - 2, size - n.size() - 1, size - 1})
        single.push_back(at);
    for (const auto at : single) {
        SCOPED_TRACE("cut at " + std::to_string(at));
        EXPECT_EQ(linesOf(scanInRanges(path, n, whole, {at}, size, buffer)), expected);
    }
    const std::vector<std::uint64_t> many = {3, 4, 9, 17, block, 2 * block, 3 * block, 3 * block + 25, size - 3};
    EXPECT_EQ(linesOf(scanInRanges(path, n, whole, many, size, buffer)), expected) << "many ranges";
    LineLimits two;
    two.perFile = 3;
    EXPECT_EQ(linesOf(scanInRanges(path, n, two, many, size, buffer)), modelLines(content, n, false, two))
        << "many ranges, the first three lines";
    LineLimits counting;
    counting.countOnly = true;
    EXPECT_EQ(scanInRanges(path, n, counting, many, size, buffer).count, expected.size()) << "counted in ranges";
}
