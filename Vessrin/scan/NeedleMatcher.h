#pragma once

// Finds a byte string in memory. It knows nothing of files or lines: the
// scan (TextSearch.cpp) hands it the bytes of one block at a time.

#include <cstddef>
#include <string>
#include <utility>

namespace vessrin::detail {

// Whether an ASCII letter of the string matches its own case only, or
// either; every other byte always matches itself alone.
enum class LetterCase { exact, ignored };

// It compares two bytes of the string at once at every place in the text,
// 64 or 16 places per step (AVX2 or SSE2): the rarest byte and the second
// rarest, at their own offsets. Both rarely match together, so the whole
// string is compared at very few places. Rarest means by a table of how
// common each byte is in text until adaptTo has seen the text itself; a
// byte that the text then shows to be almost absent is filtered on alone
// (AVX2). Without SIMD it looks for the rarest byte with memchr. Ignoring
// the case of letters, it filters on both cases of the two bytes.
class NeedleMatcher {
public:
    // The ways through a text, narrowest first: memchr alone, then the SSE2
    // and the AVX2 filters (each leaves its rest to the narrower ones).
    enum class Path { memchr, sse2, avx2 };
    // The widest path this processor runs.
    static Path widestAvailable();
    // Matchers made from now on take no path wider than `widest`; by default
    // the widest available. For tests and the benchmark, which run every path.
    static void useAtMost(Path widest);

    // `needle` must outlive the matcher and its copies.
    explicit NeedleMatcher(const std::string& needle, LetterCase letters = LetterCase::exact);

    // Chooses the bytes to filter on by how often they occur in a sample of
    // `text`, the table breaking ties.
    void adaptTo(const char* text, size_t size);

    const std::string& needle() const { return needle_; }

    // Whether the string occurs within [begin, end).
    bool occursIn(const char* begin, const char* end) const;
    // Where it first occurs there; null when it does not (`begin` for the
    // empty string).
    const char* find(const char* begin, const char* end) const;

    Path path() const { return path_; }

private:
    template <typename Cost> void chooseBytes(Cost cost);
    // The byte and its other case; the byte twice when it has none here.
    std::pair<unsigned char, unsigned char> bothCases(char byte) const;

    const std::string& needle_;
    size_t anchor_;
    size_t check_;
    bool anchorAlone_;
    bool fitted_;
    bool caseless_;
    Path path_;
};

} // namespace vessrin::detail
