// Fuzzes the name side of the file-system layer: the Path operations and
// match, and the pattern lookup against match. The input is a file
// specification, a NUL byte, and a pattern.
// Each operation is checked against properties that hold for every input
// and against a small reference written here from the matching rules.

#include "AsciiCase.h"
#include "FileSystem.h"
#include "PatternLookup.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using FileSystem::Path;

// Both strings are printed as hex because they can hold arbitrary bytes, the pattern even NUL.
void check(bool ok, const char* what, const std::string& x, const std::string& p)
{
    if (ok)
        return;
    std::fprintf(stderr, "property failed: %s\n  spec (%zu bytes): ", what, x.size());
    for (unsigned char c : x)
        std::fprintf(stderr, "%02x", c);
    std::fprintf(stderr, "\n  pattern (%zu bytes): ", p.size());
    for (unsigned char c : p)
        std::fprintf(stderr, "%02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool has(const std::string& s, const char* what)
{
    return s.find(what) != std::string::npos;
}

using vessrin::detail::asciiLower;
using vessrin::detail::asciiUpper;

// The reference: walk the text once from its end, the way a reader of the
// rules would. The last component ends at the last '/', or at the last
// backslash when there is no '/'.
std::string refComponent(const std::string& spec)
{
    // The kind of separator is settled before the walk: "a/b\c" gives "b\c", since the '/' makes
    // the backslash an ordinary character, while "a\b" gives "b". A spec that ends with its
    // separator gives an empty component.
    bool slash = false;
    for (char c : spec)
        slash = slash || c == '/';
    const char separator = slash ? '/' : '\\';
    std::string component;
    for (size_t i = spec.size(); i > 0 && spec[i - 1] != separator; --i)
        component.insert(component.begin(), spec[i - 1]);
    return component;
}

// The cut is at the first '.', so "a.tar.gz" gives "a" and ".profile" gives an empty base.
std::string refBase(const std::string& spec)
{
    std::string base;
    for (char c : refComponent(spec)) {
        if (c == '.')
            break;
        base += c;
    }
    return base;
}

// Works on the whole spec rather than on refComponent, because its rule for separators differs.
// The dot only has to come after the earlier of the last '/' and the last backslash. In "a/b.c\d"
// these stand at 1 and 5 and the dot at 3, so the extension is "c\d"; in "a.b/c" the dot comes
// before the '/', so there is none.
std::string refExt(const std::string& spec)
{
    long lastDot = -1, lastSlash = -1, lastBackslash = -1;
    for (size_t i = 0; i < spec.size(); ++i) {
        const long at = static_cast<long>(i);
        if (spec[i] == '.')
            lastDot = at;
        else if (spec[i] == '/')
            lastSlash = at;
        else if (spec[i] == '\\')
            lastBackslash = at;
    }
    if (lastDot < 0)
        return "";
    long earlier = -1;
    // With only one kind of separator present, its last position is the one to compare; with none,
    // earlier stays -1 and a dot anywhere counts.
    if (lastSlash >= 0 && lastBackslash >= 0)
        earlier = lastSlash < lastBackslash ? lastSlash : lastBackslash;
    else
        earlier = lastSlash >= 0 ? lastSlash : lastBackslash;
    if (earlier >= 0 && lastDot < earlier)
        return "";
    std::string ext;
    for (size_t i = static_cast<size_t>(lastDot) + 1; i < spec.size(); ++i)
        ext += asciiLower(spec[i]);
    return ext;
}

// The wildcards are looked for anywhere in the pattern, and a failed extension rule still leaves
// the base rule to try. "*.txt" takes "A.TXT", as refExt lowers both sides, and "main.*" takes
// "main.c" through the base "main". The pattern "*." takes names with an empty extension.
bool refMatch(const std::string& input, const std::string& pattern)
{
    if (input == pattern || pattern == "*.*")
        return true;
    if (has(pattern, "*.") && refExt(input) == refExt(pattern))
        return true;
    return has(pattern, ".*") && refBase(input) == refBase(pattern);
}

void checkSpec(const std::string& x, const std::string& p)
{
    const bool bare = x.find('/') == std::string::npos && x.find('\\') == std::string::npos;
    const std::string name = Path::getName(x, true);
    const std::string base = Path::getName(x, false);
    const std::string dir = Path::getPath(x);
    const std::string ext = Path::getExt(x);

    if (bare) {
        check(name == x, "a bare name is its own name", x, p);
        check(dir == ".", "a bare name lies in '.'", x, p);
    } else {
        // The separator stays with the path, so "a/b" splits into "a/" and "b" and joins again
        // without loss.
        check(dir + name == x, "path and name put back together give the input", x, p);
        check(endsWith(dir, "/") || endsWith(dir, "\\"), "the path ends with its separator", x, p);
        check(name.find('/') == std::string::npos, "a name holds no '/'", x, p);
        // With a '/' in the spec a backslash may remain in the name, as in "a/b\c", so the check
        // covers only specs without one.
        check(x.find('/') != std::string::npos || name.find('\\') == std::string::npos,
              "without '/', a name holds no backslash", x, p);
    }
    check(name == refComponent(x), "getName(x, true) is the last component", x, p);
    check(startsWith(name, base), "the base name starts the name", x, p);
    check(base.find('.') == std::string::npos, "a base name holds no '.'", x, p);
    // Relies on the check that base starts name: if the sizes differ, base is the shorter, and the
    // index lies inside name.
    check(base.size() == name.size() || name[base.size()] == '.', "the base name ends at the first '.'", x, p);
    check(base == refBase(x), "getName(x, false)", x, p);

    for (char c : ext)
        check(!(c >= 'A' && c <= 'Z') && c != '.', "an extension is lower case and holds no '.'", x, p);
    check(ext.empty() || x.find('.') != std::string::npos, "an extension needs a '.'", x, p);
    check(ext == refExt(x), "getExt(x)", x, p);
    if (!ext.empty()) {
        const std::string lowered = Path::toLower(x);
        check(endsWith(lowered, "." + ext), "the extension is the lowered text after a '.'", x, p);
    }

    const std::string lower = Path::toLower(x);
    const std::string upper = Path::toUpper(x);
    // The lengths must be checked before the loop, which indexes both results by positions of x.
    check(lower.size() == x.size() && upper.size() == x.size(), "case mapping keeps the length", x, p);
    for (size_t i = 0; i < x.size(); ++i) {
        check(lower[i] == asciiLower(x[i]), "toLower changes the ASCII capitals only", x, p);
        check(upper[i] == asciiUpper(x[i]), "toUpper changes the ASCII small letters only", x, p);
    }

    const std::string joined = Path::fileSpec(x, p);
    check(startsWith(joined, x) && endsWith(joined, p), "fileSpec keeps path and name", x, p);
    // Whether a separator is added is left open here, so an empty path passes with or without one.
    // The checks below settle which character it may be.
    check(joined.size() == x.size() + p.size() || joined.size() == x.size() + p.size() + 1,
          "fileSpec adds at most one separator", x, p);
    if (!x.empty() && (x.back() == '/' || x.back() == '\\'))
        check(joined == x + p, "fileSpec adds no separator after one", x, p);
    else if (joined.size() == x.size() + p.size() + 1) {
        // The joined text is known to start with x and to be one longer than both parts, so the
        // added character stands at x.size(). For "a\b" it may be '\' or '/', for "a" only '/'.
        const char added = joined[x.size()];
        check(added == '/' || (added == '\\' && x.find('/') == std::string::npos && x.find('\\') != std::string::npos),
              "fileSpec reuses the spec's separator, '/' by default", x, p);
    }

    // Resolution reads only the directory part, and reads it only.
    if (x.find('\0') == std::string::npos && x.size() < 512) {
        const std::string full = Path::getFullFileSpec(x);
        // An empty result is accepted too, and it passes the next two checks as well.
        check(full.empty() || full[0] == '/', "a resolved path is absolute", x, p);
        // The size test lets the root "/" through.
        check(full.size() <= 1 || full.back() != '/', "a resolved path has no trailing '/'", x, p);
        // The appended '/' makes a last component visible to the search: "/a/.." becomes "/a/../".
        // The test for "//" uses the bare path, or the root would fail it.
        check(!has(full + "/", "/./") && !has(full + "/", "/../") && !has(full, "//"),
              "a resolved path has no '.', '..' or empty component", x, p);
    }
}

void checkMatch(const std::string& x, const std::string& p)
{
    const bool result = match(x, p);
    check(result == refMatch(x, p), "match follows the three rules", x, p);
    check(match(x, x), "a name matches itself", x, p);
    check(match(x, "*.*"), "'*.*' matches every name", x, p);
    if (!has(p, "*.") && !has(p, ".*"))
        check(result == (x == p), "a pattern without wildcard matches only itself", x, p);
    // Patterns with ".*" are kept out because base names compare with regard to case: "main.*"
    // takes "main.c" but not "MAIN.C".
    if (has(p, "*.") && !has(p, ".*") && x != p && Path::toUpper(x) != p && Path::toLower(x) != p) {
        check(result == match(Path::toUpper(x), p) && result == match(Path::toLower(x), p),
              "an extension compares without regard to case", x, p);
    }
    // p stands at 0 and 3 so that a repeated pattern must be reported at each of its positions. x
    // and "*.*" are known to match by the checks above, so 1 and 2 belong in each result.
    const std::vector<std::string> patterns = {p, x, "*.*", p, Path::toUpper(p)};
    std::vector<std::uint32_t> selected, expected;
    FileSystem::PatternLookup(patterns).select(x, selected);
    for (std::uint32_t i = 0; i < patterns.size(); ++i)
        if (match(x, patterns[i]))
            expected.push_back(i);
    // Comparing the vectors also fixes the order: select must give ascending indices, each one
    // once.
    check(selected == expected, "the pattern lookup selects what match selects", x, p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\0');
    const std::string spec = input.substr(0, cut);
    // Without a NUL the whole input is the spec and the pattern is empty. Later NULs stay in the
    // pattern.
    const std::string pattern = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    checkSpec(spec, pattern);
    checkMatch(spec, pattern);
    // The swapped call puts the pattern's bytes, NULs included, on the name side, which the spec
    // alone could not do as it ends before the first NUL.
    checkMatch(pattern, spec);
    return 0;
}
