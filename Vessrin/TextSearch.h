#pragma once

// The scan of one file: does some line of it hold the search string.

#include "FileSystem.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Finds a byte string in memory. It looks for the string's rarest byte with
// memchr, which runs far faster than a general search, and compares the
// whole string only where that byte turns up.
class SubstringFinder {
public:
    explicit SubstringFinder(const std::string& needle) : needle_(needle), anchor_(rarestByte(needle)) {}

    bool occursIn(const char* begin, const char* end) const
    {
        const size_t n = needle_.size();
        if (static_cast<size_t>(end - begin) < n)
            return false;
        if (n == 1)
            return std::memchr(begin, needle_[0], static_cast<size_t>(end - begin)) != nullptr;
        const char anchorByte = needle_[anchor_];
        const char* cursor = begin + anchor_;
        const char* last = end - (n - anchor_);  // last place the anchor can stand
        size_t misses = 0;
        while (cursor <= last) {
            const auto* hit = static_cast<const char*>(std::memchr(cursor, anchorByte, static_cast<size_t>(last - cursor) + 1));
            if (hit == nullptr)
                return false;
            const char* start = hit - anchor_;
            if (std::memcmp(start, needle_.data(), n) == 0)
                return true;
            cursor = hit + 1;
            // Text full of the anchor byte: a general search is cheaper now.
            if (++misses > 256 && misses * 16 > static_cast<size_t>(cursor - begin))
                return memmem(cursor - anchor_, static_cast<size_t>(end - (cursor - anchor_)), needle_.data(), n) != nullptr;
        }
        return false;
    }

private:
    // Index of the byte of `needle` that is least frequent in ordinary text
    // and source code.
    static size_t rarestByte(const std::string& needle)
    {
        size_t best = 0;
        for (size_t i = 1; i < needle.size(); ++i)
            if (frequency(needle[i]) < frequency(needle[best]))
                best = i;
        return best;
    }

    static int frequency(char c)
    {
        // Common bytes first; anything not listed counts as rare.
        static const char common[] = " e\tta\nosinrlhcdu_mp/f.g(),;y=b*-\"0v1w:k>'x#2<[]{}&+EATSNIORLCDP$MFUGH\\3|";
        const char* place = c == '\0' ? nullptr : std::strchr(common, c);
        return place == nullptr ? 0 : static_cast<int>(sizeof common - static_cast<size_t>(place - common));
    }

    const std::string& needle_;
    size_t anchor_;
};

// True when some line of the file `_fileName`, of any length and whatever
// bytes it holds, contains `_input`. The file is read once, in blocks, and
// no further than the first match.
bool containsString(std::string _input, std::string _fileName)
{
#ifdef VESSRIN_WIN32_BACKEND
    // The Windows build finds the empty string in every file it can open.
    if (_input.empty())
        return FileSystem::BlockReader(_fileName).isOpen();
#else
    if (_input.empty())
        return true;
#endif
    // A line never holds its own end.
    if (_input.find('\n') != std::string::npos)
        return false;
    FileSystem::BlockReader reader(_fileName);
    if (!reader.isOpen())
        return false;

    constexpr size_t blockSize = 256 * 1024;
    const size_t carry = _input.size() - 1;  // a match may straddle two blocks
    thread_local std::vector<char> buffer;
    buffer.resize(std::max(buffer.size(), blockSize + carry));
    const SubstringFinder finder(_input);
    size_t kept = 0;
    for (;;) {
        const size_t got = reader.read(buffer.data() + kept, blockSize);
        if (got == 0)
            return false;
        const size_t filled = kept + got;
        if (finder.occursIn(buffer.data(), buffer.data() + filled))
            return true;
        kept = std::min(filled, carry);
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
}

} // namespace
