// The pattern lookup: the same answers as match, for many patterns at once,
// in the finder's order.

#include "PatternLookup.h"
#include "FileSystem.h"
#include "SearchFileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

using FileSystem::PatternLookup;

namespace {

// The file names of a real tree, each once: the names under
// VESSRIN_LOOKUP_TREE, or else the system's headers.
std::vector<std::string> namesOfATree()
{
    const char* given = std::getenv("VESSRIN_LOOKUP_TREE");
    std::vector<std::string> directories = {given != nullptr ? given : "/usr/include"};
    // The set drops repeated names and sorts the rest, so the same tree yields the same list and
    // the seeded picks below repeat.
    std::set<std::string> names;
    while (!directories.empty()) {
        // Taken as a copy, because pop_back destroys the element and the pushes below may move the
        // vector's storage.
        const std::string directory = directories.back();
        directories.pop_back();
        const auto visit = FileSystem::DirectoryReader::visit(directory, {"*.*"}, true);
        names.insert(visit.matches.begin(), visit.matches.end());
        for (const auto& sub : visit.subdirectories)
            directories.push_back(directory + "/" + sub);
    }
    return {names.begin(), names.end()};
}

// Every short string over the characters the rules look at.
std::vector<std::string> shortStrings(std::size_t longest)
{
    // Six characters make 6 + 36 + 216 = 258 non-empty strings of up to three, and 1296 more of
    // four, so the length has to stay small.
    return testsupport::everyString("aA.*/\\", longest);
}

std::string withCaseFlipped(std::string text, std::mt19937& random)
{
    for (char& c : text)
        if (random() % 2 == 0)
            c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    return text;
}

// Patterns of every kind, most of them built from the names so that they
// select some: exact names, extensions and base names in both cases,
// patterns of two kinds at once, with directories, and short strings.
std::vector<std::string> patternsFor(const std::vector<std::string>& names, std::size_t count)
{
    // A fixed seed: the standard defines the sequence of mt19937, so a failure comes back on the
    // next run with the same names.
    std::mt19937 random(20261225);
    std::vector<std::string> patterns = shortStrings(3);
    // The names must not be empty, or the modulo below divides by zero. The count is a lower
    // bound: the short strings stay even if they alone exceed it.
    while (patterns.size() < count) {
        const std::string& name = names[random() % names.size()];
        const std::string ext = FileSystem::Path::getExt(name);
        const std::string base = FileSystem::Path::getName(name, false);
        switch (random() % 8) {
        case 0:
            patterns.push_back(name);
            break;
        case 1:
            patterns.push_back(withCaseFlipped(name, random));
            break;
        case 2:
            // A name without an extension gives "*." here, the pattern for names that have none.
            patterns.push_back("*." + withCaseFlipped(ext, random));
            break;
        case 3:
            patterns.push_back(base + ".*");
            break;
        case 4:
            patterns.push_back(withCaseFlipped(base, random) + ".*");
            break;
        case 5:
            // Selects by base name and by extension at once: "main.c" gives "main.*.c", which
            // selects both "main.h" and "x.c".
            patterns.push_back(base + ".*." + ext);
            break;
        case 6:
            patterns.push_back("dir/" + base + "*." + ext);
            break;
        default:
            // The length runs from 0 to the whole name, both included, so the pattern may also be
            // a bare "*".
            patterns.push_back(name.substr(0, random() % (name.size() + 1)) + "*");
            break;
        }
    }
    return patterns;
}

} // namespace

TEST(PatternLookup, SelectsWhatMatchSelects)
{
    std::vector<std::string> names = namesOfATree();
    // Stops here as well because patternsFor takes a remainder by the number of names.
    ASSERT_FALSE(names.empty());
    const auto edges = shortStrings(4);
    // The short strings serve as names too, even those with a '/' that no directory entry could
    // have, so that lookup and match are compared on odd input as well.
    names.insert(names.end(), edges.begin(), edges.end());
    const auto patterns = patternsFor(names, 3000);
    const PatternLookup lookup(patterns);

    std::vector<std::uint32_t> selected, expected;
    for (const auto& name : names) {
        // Both vectors are reused to save allocations and must be emptied, or the indices of
        // earlier names would count for this one.
        selected.clear();
        expected.clear();
        lookup.select(name, selected);
        // Indices are collected in rising order and the vectors compared as they are, so select
        // has to give each matching pattern once, in the order of the patterns.
        for (std::uint32_t i = 0; i < patterns.size(); ++i)
            if (match(name, patterns[i]))
                expected.push_back(i);
        // Ends the test at the first name that differs, rather than repeating one mistake for
        // thousands of names.
        ASSERT_EQ(selected, expected) << "for the name '" << name << "'";
    }
}

TEST(PatternLookup, EachPatternGetsItsNamesInListingOrder)
{
    struct Case {
        const char* what;
        std::vector<std::string> patterns, entries, expected;
    };
    // The expected entries are grouped by pattern, and within a pattern keep the order of the
    // entries. For "*.txt" given twice, "b.txt" and "a.TXT" come as a pair, then as the same pair
    // again.
    const Case cases[] = {
        {"a pattern given twice selects twice",
         {"*.txt", "*.txt"},
         {"b.txt", "x.c", "a.TXT"},
         {"b.txt", "a.TXT", "b.txt", "a.TXT"}},
        {"a name that several patterns select comes under each, pattern by pattern",
         {"*.c", "main.*", "*.*"},
         {"x.c", "main.c", "main.h"},
         {"x.c", "main.c", "main.c", "main.h", "x.c", "main.c", "main.h"}},
        {"a pattern of two kinds selects a name that has both once",
         {"main.*.c", "*.h"},
         {"main.c", "x.c", "main.h", "y.h"},
         {"main.c", "x.c", "main.h", "main.h", "y.h"}},
        {"extensions in any case; whole names and base names in their own",
         {"*.TXT", "README", "Report.*"},
         {"a.Txt", "readme", "README", "report.txt", "Report"},
         {"a.Txt", "report.txt", "README", "Report"}},
        {"the whole name is what an exact pattern names, '*' included",
         {"*", "a.c"},
         {"*", "a.c", "A.C", "xa.c"},
         {"*", "a.c"}},
        {"a pattern sees the name after the last backslash; the entry comes whole",
         {"slash.*", "*.md"},
         {"back\\slash.txt", "slash.txt", "x\\y.md"},
         {"back\\slash.txt", "slash.txt", "x\\y.md"}},
        {"no patterns select nothing", {}, {"a.txt"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PatternLookup(c.patterns).selectFrom(c.entries), c.expected);
        // The finder's order, written out with match.
        std::vector<std::string> byMatch;
        // The patterns form the outer loop, which gives the grouping by pattern. Only the name
        // part is matched, but the whole entry is kept, so "back\\slash.txt" is found by "slash.*"
        // and comes out complete.
        for (const auto& pattern : c.patterns)
            for (const auto& entry : c.entries)
                if (match(FileSystem::Path::getName(entry, true), pattern))
                    byMatch.push_back(entry);
        // Holds the table itself against match, so a wrongly written row fails here even if
        // selectFrom agrees with it.
        EXPECT_EQ(byMatch, c.expected);
    }
}
