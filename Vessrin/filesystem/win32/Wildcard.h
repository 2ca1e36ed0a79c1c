#pragma once

// The find functions' wildcard rules, on a name and a pattern already folded
// to one case: '*' stands for any run of characters, '?' for one character,
// and "*.*" selects every name, also one without a dot.

#include <string>

namespace win32 {

template <typename Char> bool wildcardMatch(const std::basic_string<Char>& name, const std::basic_string<Char>& pattern)
{
    static const std::basic_string<Char> everyName = {Char('*'), Char('.'), Char('*')};
    if (pattern == everyName)
        return true;
    size_t n = 0;
    size_t p = 0;
    size_t starAt = std::basic_string<Char>::npos; // pattern position after the last '*'
    size_t starName = 0;                           // where that '*' began matching
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == Char('*')) {
            starAt = ++p;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == Char('?') || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starAt != std::basic_string<Char>::npos) {
            p = starAt;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == Char('*'))
        ++p;
    return p == pattern.size();
}

} // namespace win32
