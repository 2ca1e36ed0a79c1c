// Shell globs: the matcher against the system's fnmatch(3), the set's index
// against trying every glob, and the listing's union of patterns and globs.

#include "GlobSet.h"
#include "PatternLookup.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using vessrin::detail::globMatches;
using vessrin::detail::GlobSet;

namespace {

// Well-formed globs of up to `longest` parts: bytes, wildcards, sets of
// every kind, escapes.
std::vector<std::string> globsOf(std::size_t longest)
{
    // No part leaves a bracket or an escape open, so parts joined in any order still form a
    // well-formed glob. A whole set such as "[a-c]" counts as one part towards `longest`.
    return testsupport::everyString({"a", "b", ".", "/", "-", "*", "?", "[ab]", "[!a]", "[a-c]", "[]a]", "[^/]",
                                     "[[:alpha:]]", "[.-/]", "\\*", "\\a", "[/]"},
                                    longest);
}

std::vector<std::string> namesOf(std::size_t longest)
{
    // Here each character of the string is a part of its own. The '/' makes some of the results
    // paths, and the ']' gives "[]a]" a bracket to match.
    return testsupport::everyString("ab./-*]", longest);
}

bool fnmatches(const std::string& glob, const std::string& text, bool pathname)
{
    // fnmatch returns 0 only for a match, so an error would read as no match too. FNM_PATHNAME
    // keeps wildcards and sets from matching a slash.
    return ::fnmatch(glob.c_str(), text.c_str(), pathname ? FNM_PATHNAME : 0) == 0;
}

} // namespace

TEST(GlobMatches, AnswersAsFnmatch)
{
    const auto globs = globsOf(3);
    const auto names = namesOf(3);
    // Counts every mismatch though only the first ten are printed: the increment stands behind the
    // comparison in the condition, so it runs for mismatches alone.
    int differences = 0;
    for (const auto& glob : globs)
        for (const auto& name : names)
            for (const bool pathname : {false, true})
                if (globMatches(glob, name, pathname) != fnmatches(glob, name, pathname) && ++differences <= 10)
                    ADD_FAILURE() << "glob '" << glob << "' name '" << name << "' pathname " << pathname
                                  << ": fnmatch says " << fnmatches(glob, name, pathname);
    EXPECT_EQ(differences, 0);
}

// The index finds what trying every glob finds, for a thousand globs at
// once of every shape, keyed by their ends or not, on names and on paths.
TEST(GlobSet, JudgesAsTryingEveryGlob)
{
    // The fixed seed repeats the same numbers on each run, so a failure can be reproduced.
    std::mt19937 random(20270104);
    const auto shapes = globsOf(3);
    std::vector<std::string> globs;
    for (int i = 0; i < 1000; ++i) {
        std::string glob = shapes[random() % shapes.size()] + shapes[random() % shapes.size()];
        // About one glob in five becomes an exclusion. No part of globsOf begins with '!', so the
        // test of glob[0] below cannot mistake a selecting glob for one.
        globs.push_back((random() % 5 == 0 ? "!" : "") + glob);
    }
    const GlobSet set(globs);
    const auto names = namesOf(3);
    for (const auto& directory : {std::string(), std::string("a"), std::string("b/a.")})
        for (const auto& name : names) {
            // A directory entry's name cannot hold a slash; the directories above supply the
            // paths.
            if (name.find('/') != std::string::npos)
                continue;
            const std::string path = directory.empty() ? name : directory + "/" + name;
            bool excluded = false, selected = false;
            for (const auto& glob : globs) {
                const bool excludes = glob[0] == '!';
                const std::string text = excludes ? glob.substr(1) : glob;
                const bool onPath = text.find('/') != std::string::npos;
                // The conditional yields the flag itself, so the assignment sets one of the two.
                // The loop runs on after a match because a later exclusion still overrides a
                // selection.
                if (fnmatches(text, onPath ? path : name, onPath))
                    (excludes ? excluded : selected) = true;
            }
            // Exclusion is asked first, so the order of the globs does not matter.
            const auto expected = excluded   ? GlobSet::Verdict::excluded
                                  : selected ? GlobSet::Verdict::selected
                                             : GlobSet::Verdict::unselected;
            EXPECT_EQ(set.judge(name, path), expected) << path;
        }
}

// What a directory's listing gives with patterns and globs together.
TEST(GlobSet, ListingTakesWhatEitherSelects)
{
    const std::vector<std::string> entries = {"a.txt", "b.c", "Makefile", "Makefile.am", "test_x.c", "notes"};
    const struct {
        const char* what;
        std::vector<std::string> patterns;
        std::vector<std::string> globs;
        std::string directory;
        std::vector<std::string> listed; // in the listing's order
    } cases[] = {
        {"globs alone", {}, {"Makefile*", "*.c"}, "", {"b.c", "Makefile", "Makefile.am", "test_x.c"}},
        {"only exclusions: every other name", {}, {"!*.c", "!Makefile*"}, "", {"a.txt", "notes"}},
        {"an exclusion beside a selection", {}, {"*.c", "!test_*"}, "", {"b.c"}},
        {"a pattern's names first, then the globs' own", {"*.txt"}, {"notes", "a.*"}, "", {"a.txt", "notes"}},
        {"a name both select comes once for the pattern", {"*.c"}, {"b.c"}, "", {"b.c", "test_x.c"}},
        {"two patterns: twice, as without globs",
         {"*.c", "b.*"},
         {"*"},
         "",
         {"b.c", "test_x.c", "b.c", "a.txt", "Makefile", "Makefile.am", "notes"}},
        {"an exclusion wins over a pattern", {"*.c"}, {"!test_*"}, "", {"b.c"}},
        {"a glob with a slash, on the path below the root", {}, {"src/*.c"}, "src", {"b.c", "test_x.c"}},
        {"... whose '*' stays within one name", {}, {"*.c"}, "src/deep", {"b.c", "test_x.c"}},
        {"... deeper", {}, {"src/*.c"}, "src/deep", {}},
        {"... and '*/' for a name of the path", {}, {"*/deep/M*"}, "src/deep", {"Makefile", "Makefile.am"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileSystem::PatternLookup lookup(c.patterns, std::make_shared<const GlobSet>(c.globs));
        // With patterns "*.c" and "b.*" and the glob "*", the first pattern gives b.c and
        // test_x.c, the second b.c again, and the glob adds the four names that neither pattern
        // took, in entry order.
        EXPECT_EQ(lookup.selectFrom(entries, c.directory), c.listed);
    }
}
