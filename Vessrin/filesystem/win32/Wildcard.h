#pragma once

// The find functions' wildcard rules, on a long name and a pattern already
// folded to one case (docs/windows.md has them as a table):
// - '*' stands for any run of characters, dots too, and '?' for exactly one
//   character;
// - a '*' right before a '.' never takes the name's last dot, so that the
//   '.' after it stands for that dot: "*.txt" selects "a.b.txt";
// - a '.' at the end of the pattern, or right before a '*', stands for a dot
//   or, at the end of the name, for nothing: "name.*" also selects "name",
//   "*." the names without an extension ("notes", "z."), and "*.*" every
//   name;
// - any other character stands for itself.

#include <string>
#include <vector>

namespace win32 {

template <typename Char> bool wildcardMatch(const std::basic_string<Char>& name, const std::basic_string<Char>& pattern)
{
    const size_t lastDot = name.rfind(Char('.'));
    const auto starBeforeDot = [&](size_t p) { return p + 1 < pattern.size() && pattern[p + 1] == Char('.'); };
    const auto dotOrEnd = [&](size_t p) {
        return pattern[p] == Char('.') && (p + 1 == pattern.size() || pattern[p + 1] == Char('*'));
    };
    // selects[n]: whether the pattern from p on selects the name from n on,
    // for p from the pattern's end back to its start; rest: the same from
    // p + 1 on.
    std::vector<char> selects(name.size() + 1, 0);
    std::vector<char> rest(name.size() + 1, 0);
    selects[name.size()] = 1;
    for (size_t p = pattern.size(); p-- > 0;) {
        selects.swap(rest);
        const Char c = pattern[p];
        selects[name.size()] = (c == Char('*') || dotOrEnd(p)) && rest[name.size()];
        for (size_t n = name.size(); n-- > 0;) {
            if (c == Char('*'))
                selects[n] = rest[n] || ((!starBeforeDot(p) || n != lastDot) && selects[n + 1]);
            else if (c == Char('?'))
                selects[n] = rest[n + 1];
            else
                selects[n] = name[n] == c && rest[n + 1];
        }
    }
    return selects[0] != 0;
}

} // namespace win32
