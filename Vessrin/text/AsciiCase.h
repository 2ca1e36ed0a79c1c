#pragma once

// The case of ASCII letters alone, whatever the locale: the file-name
// patterns, the caseless scan and our Win32 layer's find functions fold
// names and text so, byte by byte, and every other byte stays itself.

#include <string>

namespace vessrin::detail {

constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string asciiLowered(std::string text)
{
    for (char& c : text)
        c = asciiLower(c);
    return text;
}

} // namespace vessrin::detail
