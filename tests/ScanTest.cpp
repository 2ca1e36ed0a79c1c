// The substring search (NeedleMatcher) and the scan of a file (containsString).

#include "AsciiCase.h"
#include "NeedleMatcher.h"
#include "TestSupport.h"
#include "TextSearch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

using testsupport::TempTree;
using vessrin::detail::asciiLowered;

namespace {

// Runs `test` once for every path the matcher can take on this processor,
// with the matchers it makes held to that path.
template <typename Test> void onEveryPath(Test test)
{
    using Path = NeedleMatcher::Path;
    const std::pair<Path, const char*> paths[] = {{Path::memchr, "memchr"}, {Path::sse2, "SSE2"}, {Path::avx2, "AVX2"}};
    for (const auto& [path, name] : paths) {
        if (path > NeedleMatcher::widestAvailable())
            break;
        SCOPED_TRACE(name);
        NeedleMatcher::useAtMost(path);
        test(path);
    }
    NeedleMatcher::useAtMost(Path::avx2);
}

// Every ASCII letter in the other case.
std::string caseSwapped(std::string text)
{
    for (char& c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            c = static_cast<char>(c ^ 0x20);
    return text;
}

} // namespace

TEST(ContainsString, SomeLineHoldsTheText)
{
    constexpr size_t block = scanBlockSize;
    const std::string longRun(100000, 'a');
    struct Case {
        const char* what;
        std::string content, text;
        bool expected;
    };
    const Case cases[] = {
        {"first line", "hello world\n", "hello", true},
        {"last line without line feed", "a\nb\nthe end", "end", true},
        {"case matters", "Hello\n", "hello", false},
        {"absent", "abc\ndef\n", "xyz", false},
        {"across a line end", "hel\nlo\n", "hel\nlo", false},
        {"text holding a line feed never matches", "a\nb\n", "a\n", false},
        {"carriage return is part of the line", "ab\r\ncd", "b\r", true},
        {"after column 254", std::string(300, '.') + "needle\n", "needle", true},
        {"after a 300-character line", std::string(300, '.') + "\nneedle\n", "needle", true},
        {"after a NUL in its line", std::string("ab\0needle", 9), "needle", true},
        {"holding a NUL", std::string("ab\0cd", 5), std::string("b\0c", 3), true},
        {"empty file", "", "x", false},
        {"text longer than the file", "abc", "abcd", false},
        {"straddling two blocks", std::string(block - 3, '.') + "needle" + std::string(10, '.'), "needle", true},
        {"at the very end of a big file", std::string(3 * block, '.') + "needle", "needle", true},
        // Long files are searched on the bytes their own text makes rare.
        {"across the block where the scan looks at the text", std::string(4 * block - 9, 'z') + "QzX9-QzX9" + "z",
         "QzX9-QzX9z", true},
        {"far into a long file full of the string's rarest byte", std::string(70 * block, 'z') + "Qz", "Qz", true},
        {"nowhere in a long file full of the string's bytes", std::string(70 * block, 'z') + "Q", "Qz", false},
        {"a text longer than a block", std::string(10, '.') + longRun + longRun + longRun + "b",
         longRun + longRun + longRun + "b", true},
        {"many near misses", std::string(block, 'a') + "ab", std::string(40, 'a') + "b", true},
        {"many near misses, absent", std::string(block, 'a') + "ac", std::string(40, 'a') + "b", false},
        {"bytes above 127", "caf\xC3\xA9\n", "\xC3\xA9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        EXPECT_EQ(containsString(c.text, tree.file("f", c.content)), c.expected);
    }
    // A worker's one buffer, from file to file, as it grows with them and
    // then serves smaller ones.
    ScanBuffer buffer;
    const size_t count = std::size(cases);
    for (size_t i = 0; i < 2 * count; ++i) {
        const Case& c = cases[i < count ? i : 2 * count - 1 - i];
        SCOPED_TRACE(std::string(c.what) + (i < count ? ", one buffer" : ", one buffer, in reverse"));
        TempTree tree;
        int unreadable = -1;
        EXPECT_EQ(fileContains(NeedleMatcher(c.text), tree.file("f", c.content), buffer, nullptr, unreadable),
                  c.expected);
        EXPECT_EQ(unreadable, 0);
    }
}

// The matcher's SIMD steps and the places they leave over, on each of its
// paths this processor runs: the string at
// every place of texts of every length up to a few steps, among near misses,
// starting at every offset from an alignment; with the bytes the table picks,
// and with those a sample of text picks (one byte alone, or two), which
// steps through the text from its end. Ignoring case, the near misses and
// the string planted among them come in the other case too.
TEST(ContainsString, MatcherFindsTheTextAtEveryPlace)
{
    onEveryPath([](NeedleMatcher::Path path) {
        const std::string needles[] = {
            "Q", "zQ", "zaz", "Vessrin-absent-QzX9", "aaaab", "needle", std::string("x\0y", 3)};
        for (const LetterCase letters : {LetterCase::exact, LetterCase::ignored}) {
            const bool caseless = letters == LetterCase::ignored;
            SCOPED_TRACE(caseless ? "ignoring case" : "exact case");
            for (const auto& needle : needles) {
                SCOPED_TRACE(needle);
                // Every byte of the string but its last, so that the filter passes often.
                std::string nearMiss = needle;
                nearMiss.back() = nearMiss.back() == '#' ? '%' : '#';
                std::string sample;
                while (sample.size() < 1000)
                    sample += caseless && sample.size() % 2 == 1 ? caseSwapped(nearMiss) : nearMiss;
                const std::string planted = caseless ? caseSwapped(needle) : needle;
                NeedleMatcher byTable(needle, letters), byItsAbsentByte(needle, letters),
                    byItsOwnBytes(needle, letters);
                byItsAbsentByte.adaptTo(sample.data(), sample.size());
                const std::string allBytes = sample + needle + planted;
                byItsOwnBytes.adaptTo(allBytes.data(), allBytes.size());
                const std::pair<const char*, const NeedleMatcher*> matchers[] = {
                    {"by the table", &byTable},
                    {"by its absent byte", &byItsAbsentByte},
                    {"by its own bytes", &byItsOwnBytes}};

                for (const auto& [how, matcher] : matchers) {
                    SCOPED_TRACE(how);
                    ASSERT_EQ(matcher->path(), path);
                    for (size_t length = 0; length <= 420; ++length) {
                        // Ahead of the text, so that its start moves through the 32
                        // offsets from an alignment as the length grows.
                        const size_t offset = length % 32;
                        const std::string text = std::string(offset, '\0') + sample.substr(0, length);
                        const char* const begin = text.data() + offset;
                        const bool present =
                            caseless ? asciiLowered(text).find(asciiLowered(needle), offset) != std::string::npos
                                     : text.find(needle, offset) != std::string::npos;
                        ASSERT_EQ(matcher->occursIn(begin, begin + length), present) << "length " << length;
                        ASSERT_EQ(matcher->find(begin, begin + length) != nullptr, present) << "length " << length;
                        for (size_t at = 0; at + needle.size() <= length; ++at) {
                            std::string withIt = text;
                            withIt.replace(offset + at, needle.size(), planted);
                            const char* const withItBegin = withIt.data() + offset;
                            ASSERT_TRUE(matcher->occursIn(withItBegin, withItBegin + length))
                                << "length " << length << ", at " << at;
                            // The first place it occurs, which may lie before the
                            // planted one; at every eighth place, which meets
                            // every step's places through the lengths.
                            if (at % 8 != length % 8)
                                continue;
                            const size_t first = caseless ? asciiLowered(withIt).find(asciiLowered(needle), offset)
                                                          : withIt.find(needle, offset);
                            ASSERT_EQ(matcher->find(withItBegin, withItBegin + length), withIt.data() + first)
                                << "length " << length << ", at " << at;
                        }
                    }
                }
            }
        }
    });
}

// Ignoring case, an ASCII letter matches its other case; every other byte
// matches itself alone, also those that differ from another in the same bit
// as a letter's two cases ('@' and '`', '[' and '{', UTF-8's 'é' and 'É').
TEST(ContainsString, IgnoringCaseFoldsAsciiLettersAlone)
{
    const std::string block(100, '.');
    const struct {
        const char* what;
        std::string needle, text;
        bool expected;
    } cases[] = {
        {"small letters find capitals", "todo", block + "TODO" + block, true},
        {"capitals find small letters", "TODO", block + "todo" + block, true},
        {"mixed cases", "ToDo", block + "tOdO" + block, true},
        {"one letter", "q", block + "Q" + block, true},
        {"one letter, absent", "q", block + "p" + block, false},
        {"a letter's two cases in the string", "aA", block + "Aa" + block, true},
        {"letters among other bytes", "fix-ME: 42", block + "FIX-me: 42" + block, true},
        {"digits stay digits", "a1", block + "A!" + block, false},
        {"'@' is not '`'", "x@y", block + "X`Y" + block, false},
        {"'[' is not '{'", "[ab", block + "{AB" + block, false},
        {"one byte that is no letter", "@", block + "`" + block, false},
        {"bytes above 127 match exactly", "caf\xC3\xA9", block + "CAF\xC3\x89" + block, false},
        {"bytes above 127 match themselves", "caf\xC3\xA9", block + "CAF\xC3\xA9" + block, true},
        {"a near miss in every case", "abcd", std::string(5000, 'A') + "aBcE" + "ABCe" + std::string(5000, 'b'), false},
    };
    onEveryPath([&](NeedleMatcher::Path) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            NeedleMatcher byTable(c.needle, LetterCase::ignored), byTheText(c.needle, LetterCase::ignored);
            byTheText.adaptTo(c.text.data(), c.text.size());
            EXPECT_EQ(byTable.occursIn(c.text.data(), c.text.data() + c.text.size()), c.expected);
            EXPECT_EQ(byTheText.occursIn(c.text.data(), c.text.data() + c.text.size()), c.expected);
            // Exact, only the text as written holds the string as written.
            const NeedleMatcher exact(c.needle);
            EXPECT_EQ(exact.occursIn(c.text.data(), c.text.data() + c.text.size()),
                      c.text.find(c.needle) != std::string::npos);
        }
    });
}

// A text that passes the filter at every second place makes the matcher
// search the places it has left linearly: wherever it stands when it gives
// up, the string must be found at every place.
TEST(ContainsString, MatcherFindsTheTextWhereItsFilterPassesEverywhere)
{
    const std::string needle = "ababb";
    onEveryPath([&](NeedleMatcher::Path path) {
        for (const LetterCase letters : {LetterCase::exact, LetterCase::ignored}) {
            const bool caseless = letters == LetterCase::ignored;
            SCOPED_TRACE(caseless ? "ignoring case" : "exact case");
            std::string text;
            while (text.size() < 6000)
                text += caseless && text.size() % 4 == 2 ? "AB" : "ab";
            const std::string planted = caseless ? "AbAbB" : needle;
            NeedleMatcher byTable(needle, letters), byTheText(needle, letters);
            byTheText.adaptTo(text.data(), text.size());
            for (const NeedleMatcher* matcher : {&byTable, &byTheText}) {
                ASSERT_EQ(matcher->path(), path);
                ASSERT_FALSE(matcher->occursIn(text.data(), text.data() + text.size()));
                for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
                    std::string withIt = text;
                    withIt.replace(at, needle.size(), planted);
                    ASSERT_TRUE(matcher->occursIn(withIt.data(), withIt.data() + withIt.size()))
                        << (matcher == &byTable ? "by the table" : "by the text") << ", at " << at;
                    if (at % 8 == 0) {
                        ASSERT_EQ(matcher->find(withIt.data(), withIt.data() + withIt.size()), withIt.data() + at)
                            << (matcher == &byTable ? "by the table" : "by the text") << ", at " << at;
                    }
                }
            }
        }
    });
}

// A hole reads as NUL bytes: a text without one is looked for in the data
// alone, never across a hole; a text with one reads the holes too.
TEST(ContainsString, HolesOfASparseFile)
{
    TempTree tree;
    const std::string path = tree.path("sparse");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr off_t mebibyte = off_t{1} << 20;
    const std::string before = std::string(4094, 'x') + "ab"; // ends where the hole starts
    const std::string after = "cd the needle\n";
    ASSERT_EQ(::pwrite(fd, before.data(), before.size(), 0), static_cast<ssize_t>(before.size()));
    ASSERT_EQ(::pwrite(fd, after.data(), after.size(), mebibyte), static_cast<ssize_t>(after.size()));
    ASSERT_EQ(::ftruncate(fd, 2 * mebibyte), 0); // and a hole to the end
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    if (st.st_blocks * 512 >= 2 * mebibyte)
        GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"needle", true},
        {"xab", true},
        {"abcd", false}, // a hole lies between
        {"bcd", false},
        {"absent", false},
        {std::string("b\0", 2), true},
        {std::string("\0c", 2), true},
        {std::string("\0\0\0\0", 4), true},
        {std::string("b\0c", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(containsString(c.text, path), c.expected);
    }
}

TEST(ContainsString, UnopenableFilesHoldNothingYetMatchTheEmptyText)
{
    TempTree tree;
    EXPECT_FALSE(containsString("x", tree.path("missing")));
    EXPECT_FALSE(containsString("x", tree.root())); // a directory
    EXPECT_TRUE(containsString("", tree.path("missing")));
}

TEST(ContainsString, EmptyTextDoesNotOpenTheFile)
{
    TempTree tree;
    const std::string locked = tree.file("locked.txt", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const auto seen = testsupport::runUnprivileged([&] {
        std::string answer = containsString("", locked) ? "empty:found " : "empty:missed ";
        answer += containsString("secret", locked) ? "text:found" : "text:missed";
        return answer;
    });
    if (!seen)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    // Unreadable, so it can only be found without being opened.
    EXPECT_EQ(*seen, "empty:found text:missed");
}
