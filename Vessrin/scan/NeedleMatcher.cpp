#include "NeedleMatcher.h"

#include "AsciiCase.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VESSRIN_SIMD_MATCHER 1
#else
#define VESSRIN_SIMD_MATCHER 0
#endif

namespace vessrin::detail {

namespace {

#ifdef _WIN32
// The Windows C library has no memmem.
void* memmem(const void* haystack, size_t haystackSize, const void* needle, size_t needleSize)
{
    if (needleSize == 0)
        return const_cast<void*>(haystack);
    if (haystackSize < needleSize)
        return nullptr;
    const auto* cursor = static_cast<const char*>(haystack);
    const auto* last = cursor + (haystackSize - needleSize);
    const auto* n = static_cast<const char*>(needle);
    while (cursor <= last) {
        cursor = static_cast<const char*>(std::memchr(cursor, n[0], static_cast<size_t>(last - cursor) + 1));
        if (cursor == nullptr)
            return nullptr;
        if (std::memcmp(cursor, n, needleSize) == 0)
            return const_cast<char*>(cursor);
        ++cursor;
    }
    return nullptr;
}
#endif

// How common each byte is in source code and text, on a log scale (0: never
// seen); measured on the C sources, scripts and documents of a large project.
// NUL and 0xff are set high, as binary files are full of them.
constexpr unsigned char byteRank[256] = {
    200, 0,   0,   0,   0,   0,   0,   0,   0,   195, 196, 0,   74,  0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   223, 142, 174, 180, 146, 152, 162, 143, 176, 176, 178, 152,
    182, 182, 175, 175, 196, 182, 180, 175, 172, 166, 168, 163, 167, 160, 167, 179, 165, 180, 171, 124, 147, 191,
    177, 192, 187, 192, 183, 181, 177, 189, 129, 171, 187, 187, 187, 187, 188, 157, 190, 190, 192, 180, 170, 164,
    172, 167, 159, 153, 152, 153, 130, 206, 149, 193, 178, 191, 192, 202, 187, 181, 181, 196, 143, 173, 189, 186,
    194, 191, 187, 159, 194, 193, 196, 186, 177, 170, 182, 172, 154, 164, 151, 164, 137, 0,   141, 128, 134, 127,
    135, 130, 126, 127, 132, 129, 125, 128, 135, 127, 121, 132, 126, 120, 114, 119, 130, 128, 127, 123, 126, 126,
    135, 125, 135, 125, 121, 123, 131, 128, 119, 119, 126, 126, 125, 123, 134, 118, 121, 116, 121, 126, 129, 131,
    130, 119, 117, 119, 121, 114, 125, 120, 138, 124, 132, 133, 137, 131, 123, 128, 0,   0,   113, 107, 33,  66,
    0,   0,   0,   0,   0,   57,  0,   0,   41,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   119, 130, 145, 151, 147, 145, 140, 137, 112, 125, 127, 113, 0,   131, 0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
};

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

using vessrin::detail::asciiLower;

// Setting bit 0x20 turns exactly the two cases of an ASCII letter into its
// small one: a byte b is the letter at that place in either case when
// (b | fold) == target, with fold 0x20 for a letter ignoring its case and 0
// for every other byte, which then matches exactly.
struct Filtered {
    char target;
    char fold;
};

Filtered filtered(char byte, bool caseless)
{
    if (caseless && isAsciiLetter(byte))
        return {asciiLower(byte), 0x20};
    return {byte, 0};
}

// One search for the string through one text, on the bytes the matcher
// chose; `caseless`, ASCII letters in either case. It has internal linkage,
// so that its steps are called directly and inlined where the compiler sees
// fit, as in the worker's own unit.
template <bool caseless> class NeedleSearch {
public:
    NeedleSearch(const std::string& needle, size_t anchor, size_t check, bool anchorAlone)
        : needle_(needle),
          anchor_(anchor),
          check_(check),
          anchorAlone_(anchorAlone),
          anchorByte_(filtered(needle[anchor], caseless)),
          checkByte_(filtered(needle[check], caseless))
    {
    }

    // The string is at least two bytes long and the text no shorter. Once
    // the matcher is fitted to the text: whether it occurs, searched from
    // the end with AVX2 where there is.
    bool in(const char* begin, const char* end, NeedleMatcher::Path path) const
    {
#if VESSRIN_SIMD_MATCHER
        if (path == NeedleMatcher::Path::avx2) {
            Scan scan{begin, end - needle_.size(), begin, 0, 0};
            return scanBackwardAvx2(scan);
        }
#endif
        return first(begin, end, path) != nullptr;
    }

    // Where the string first occurs, or null; always forward.
    const char* first(const char* begin, const char* end, NeedleMatcher::Path path) const
    {
        Scan scan{begin, end - needle_.size(), begin, 0, 0}; // every place a match may start
#if VESSRIN_SIMD_MATCHER
        if (path == NeedleMatcher::Path::avx2)
            return scanAvx2(scan);
#endif
        return path == NeedleMatcher::Path::memchr ? scanRest(scan) : scanForward(scan);
    }

private:
    // Where the search stands: the first and the last place left to try, the
    // first place of the text; places verified so far; 0 while searching, 1
    // when a match was found (at `at`), -1 when there is none.
    struct Scan {
        const char* next;
        const char* last;
        const char* first;
        size_t verified;
        int found;
        const char* at = nullptr;
    };

    static bool passes(char byte, Filtered wanted)
    {
        return static_cast<char>(byte | wanted.fold) == wanted.target;
    }

    bool matchesAt(const char* start) const
    {
        if (!caseless)
            return std::memcmp(start, needle_.data(), needle_.size()) == 0;
        for (size_t i = 0; i < needle_.size(); ++i)
            if (asciiLower(start[i]) != asciiLower(needle_[i]))
                return false;
        return true;
    }

    // Where the string first occurs in [begin, begin + size), or null:
    // linear, the caseless search on lowered copies of both.
    const char* occursLinearly(const char* begin, size_t size) const
    {
        if (!caseless)
            return static_cast<const char*>(memmem(begin, size, needle_.data(), needle_.size()));
        std::string text(begin, size), needle = needle_;
        std::transform(text.begin(), text.end(), text.begin(), asciiLower);
        std::transform(needle.begin(), needle.end(), needle.begin(), asciiLower);
        const auto* at = static_cast<const char*>(memmem(text.data(), size, needle.data(), needle.size()));
        return at == nullptr ? nullptr : begin + (at - text.data());
    }

    // Places one by one, for what the SIMD steps leave over.
    const char* scanRest(Scan& scan) const
    {
        if (caseless) {
            for (const char* start = scan.next; start <= scan.last; ++start)
                if (passes(start[anchor_], anchorByte_) && passes(start[check_], checkByte_) && matchesAt(start))
                    return start;
            return nullptr;
        }
        const char anchorByte = needle_[anchor_];
        const char checkByte = needle_[check_];
        for (const char* start = scan.next; start <= scan.last; ++start) {
            const auto* hit = static_cast<const char*>(
                std::memchr(start + anchor_, anchorByte, static_cast<size_t>(scan.last - start) + 1));
            if (hit == nullptr)
                return nullptr;
            start = hit - anchor_;
            if (start[check_] == checkByte && matchesAt(start))
                return start;
        }
        return nullptr;
    }

    // The SSE2 filter where there is one, then place by place.
    const char* scanForward(Scan& scan) const
    {
#if VESSRIN_SIMD_MATCHER
        scanSse2(scan);
        if (scan.found != 0)
            return scan.at;
#endif
        return scanRest(scan);
    }

    // Verifies the places whose bits are set in `mask`, counted from `base`,
    // after `filtered` places went through the filter. A text that keeps
    // passing it (the string's two bytes everywhere) goes to a general linear
    // search of all the places left instead.
    bool verify(const char* base, unsigned long long mask, size_t filtered, Scan& scan) const
    {
        for (; mask != 0; mask &= mask - 1) {
            const char* start = base + __builtin_ctzll(mask);
            if (passes(start[check_], checkByte_) && matchesAt(start)) {
                scan.found = 1;
                scan.at = start;
                return true;
            }
            if (++scan.verified > 1024 && scan.verified * 32 > filtered) {
                const size_t rest = static_cast<size_t>(scan.last - scan.next) + needle_.size();
                scan.at = occursLinearly(scan.next, rest);
                scan.found = scan.at != nullptr ? 1 : -1;
                return true;
            }
        }
        return false;
    }

#if VESSRIN_SIMD_MATCHER
    // The filters below are loops of their own, left with the first step
    // that has candidates (their places in `mask`) or with the first step
    // that does not fit before `stop`. Verifying inside the loop would call
    // memcmp, which takes every vector register, and the loop would reload
    // its constants from the stack at every step.
    __attribute__((noinline)) const char* filterSse2(const char* s, const char* stop, unsigned& mask) const
    {
        const __m128i a = _mm_set1_epi8(anchorByte_.target);
        const __m128i c = _mm_set1_epi8(checkByte_.target);
        const __m128i fa = _mm_set1_epi8(anchorByte_.fold);
        const __m128i fc = _mm_set1_epi8(checkByte_.fold);
        const auto load = [](const char* p, __m128i fold) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            return caseless ? _mm_or_si128(bytes, fold) : bytes;
        };
        // Loads reach s + 15 + max(anchor_, check_), which is < end.
        for (; s + 16 <= stop; s += 16) {
            const __m128i ea = _mm_cmpeq_epi8(a, load(s + anchor_, fa));
            const __m128i ec = _mm_cmpeq_epi8(c, load(s + check_, fc));
            mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ea, ec)));
            if (mask != 0)
                return s;
        }
        mask = 0;
        return s;
    }

    // The bytes as the filter compares them (see Filtered).
    __attribute__((target("avx2"), always_inline)) static __m256i folded(__m256i bytes, __m256i fold)
    {
        return caseless ? _mm256_or_si256(bytes, fold) : bytes;
    }

    // One bit per byte of the two vectors, the first in the low half.
    __attribute__((target("avx2"), always_inline)) static unsigned long long bits(__m256i low, __m256i high)
    {
        return static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
               static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32;
    }

    __attribute__((target("avx2"), noinline)) const char* filterAvx2(const char* s, const char* stop,
                                                                     unsigned long long& mask) const
    {
        const __m256i a = _mm256_set1_epi8(anchorByte_.target);
        const __m256i c = _mm256_set1_epi8(checkByte_.target);
        const __m256i fa = _mm256_set1_epi8(anchorByte_.fold);
        const __m256i fc = _mm256_set1_epi8(checkByte_.fold);
        const auto* pa = reinterpret_cast<const __m256i*>(s + anchor_);
        const auto* pc = reinterpret_cast<const __m256i*>(s + check_);
        for (size_t steps = s < stop ? static_cast<size_t>(stop - s) / 64 : 0; steps > 0; --steps, pa += 2, pc += 2) {
            const __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(a, folded(_mm256_loadu_si256(pa), fa)),
                                                _mm256_cmpeq_epi8(c, folded(_mm256_loadu_si256(pc), fc)));
            const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(a, folded(_mm256_loadu_si256(pa + 1), fa)),
                                                _mm256_cmpeq_epi8(c, folded(_mm256_loadu_si256(pc + 1), fc)));
            if (__builtin_expect(_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1)), 1))
                continue;
            mask = bits(m0, m1);
            return reinterpret_cast<const char*>(pa) - anchor_;
        }
        mask = 0;
        return reinterpret_cast<const char*>(pa) - anchor_;
    }

    // Steps of 128 places from `high` down to `low`, both aligned anchor
    // bytes; with `alone`, on the anchor byte only. Leaves with the anchor
    // byte of the first step down that has candidates, or with `low`.
    template <bool alone>
    __attribute__((target("avx2"), noinline)) const char* filterBackAvx2(const char* low, const char* high,
                                                                         unsigned long long (&masks)[2]) const
    {
        const __m256i a = _mm256_set1_epi8(anchorByte_.target);
        const __m256i c = _mm256_set1_epi8(checkByte_.target);
        const __m256i fa = _mm256_set1_epi8(anchorByte_.fold);
        const __m256i fc = _mm256_set1_epi8(checkByte_.fold);
        const ptrdiff_t toCheck = static_cast<ptrdiff_t>(check_) - static_cast<ptrdiff_t>(anchor_);
        const auto at = [](const char* p) { return reinterpret_cast<const __m256i*>(p); };
        while (high > low) {
            high -= 128;
            // Four named vectors, not an array: at -O2 an array lives in memory.
            __m256i m0 = _mm256_cmpeq_epi8(a, folded(_mm256_load_si256(at(high)), fa));
            __m256i m1 = _mm256_cmpeq_epi8(a, folded(_mm256_load_si256(at(high + 32)), fa));
            __m256i m2 = _mm256_cmpeq_epi8(a, folded(_mm256_load_si256(at(high + 64)), fa));
            __m256i m3 = _mm256_cmpeq_epi8(a, folded(_mm256_load_si256(at(high + 96)), fa));
            if (!alone) {
                const char* const check = high + toCheck;
                m0 = _mm256_and_si256(m0, _mm256_cmpeq_epi8(c, folded(_mm256_loadu_si256(at(check)), fc)));
                m1 = _mm256_and_si256(m1, _mm256_cmpeq_epi8(c, folded(_mm256_loadu_si256(at(check + 32)), fc)));
                m2 = _mm256_and_si256(m2, _mm256_cmpeq_epi8(c, folded(_mm256_loadu_si256(at(check + 64)), fc)));
                m3 = _mm256_and_si256(m3, _mm256_cmpeq_epi8(c, folded(_mm256_loadu_si256(at(check + 96)), fc)));
            }
            const __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
            if (__builtin_expect(_mm256_testz_si256(any, any), 1))
                continue;
            masks[0] = bits(m0, m1);
            masks[1] = bits(m2, m3);
            return high;
        }
        masks[0] = masks[1] = 0;
        return low;
    }

    void scanSse2(Scan& scan) const
    {
        const char* s = scan.next;
        for (unsigned mask = 0;; s += 16) {
            s = filterSse2(s, scan.last + 1, mask);
            if (mask == 0)
                break;
            scan.next = s;
            if (verify(s, mask, static_cast<size_t>(s - scan.first), scan))
                return;
        }
        scan.next = s;
    }

    const char* scanAvx2(Scan& scan) const
    {
        const char* s = scan.next;
        for (unsigned long long mask = 0;; s += 64) {
            s = filterAvx2(s, scan.last + 1, mask);
            if (mask == 0)
                break;
            scan.next = s;
            if (verify(s, mask, static_cast<size_t>(s - scan.first), scan))
                return scan.at;
        }
        scan.next = s;
        return scanForward(scan);
    }

    // Once fitted to a long file's text: steps of 128 places aligned on the
    // anchor byte, from the end of the block down. The system has just
    // copied the block, and its end is still in the first-level cache, where
    // its start is not; aligned loads never straddle a cache line. Then the
    // places after the last step and before the first, forward.
    bool scanBackwardAvx2(Scan& scan) const
    {
        const char* const firstAnchor = scan.next + anchor_;
        const auto anchors = static_cast<size_t>(scan.last - scan.next) + 1;
        const size_t skipped = (32 - reinterpret_cast<uintptr_t>(firstAnchor) % 32) % 32;
        const size_t steps = anchors > skipped ? (anchors - skipped) / 128 : 0;
        if (steps == 0)
            return scanForward(scan) != nullptr;
        const char* const low = firstAnchor + skipped;
        const char* const high = low + steps * 128;
        Scan after{high - anchor_, scan.last, scan.first, 0, 0};
        if (scanForward(after) != nullptr)
            return true;
        Scan within{scan.next, high - anchor_ - 1, scan.first, 0, 0};
        for (const char* step = high;;) {
            unsigned long long masks[2];
            step = anchorAlone_ ? filterBackAvx2<true>(low, step, masks) : filterBackAvx2<false>(low, step, masks);
            if ((masks[0] | masks[1]) == 0)
                break;
            within.last = step - anchor_ + 127;
            const auto filtered = static_cast<size_t>(high - step);
            if (verify(step - anchor_, masks[0], filtered, within) ||
                verify(step - anchor_ + 64, masks[1], filtered, within))
                return within.found > 0;
        }
        if (low == firstAnchor)
            return false;
        Scan before{scan.next, low - anchor_ - 1, scan.first, 0, 0};
        return scanForward(before) != nullptr;
    }
#endif

    const std::string& needle_;
    size_t anchor_;
    size_t check_;
    bool anchorAlone_;
    Filtered anchorByte_;
    Filtered checkByte_;
};

// The widest path that matchers may take; none is wider than the processor's.
std::atomic<NeedleMatcher::Path> widestAllowed{NeedleMatcher::Path::avx2};

} // namespace

NeedleMatcher::Path NeedleMatcher::widestAvailable()
{
#if VESSRIN_SIMD_MATCHER
    static const Path widest = __builtin_cpu_supports("avx2") ? Path::avx2 : Path::sse2;
    return widest;
#else
    return Path::memchr;
#endif
}

void NeedleMatcher::useAtMost(Path widest)
{
    widestAllowed.store(widest, std::memory_order_relaxed);
}

NeedleMatcher::NeedleMatcher(const std::string& needle, LetterCase letters)
    : needle_(needle),
      anchor_(0),
      check_(0),
      anchorAlone_(false),
      fitted_(false),
      caseless_(letters == LetterCase::ignored),
      path_(std::min(widestAvailable(), widestAllowed.load(std::memory_order_relaxed)))
{
    chooseBytes([this](size_t i) {
        const auto [byte, other] = bothCases(needle_[i]);
        // Two bytes on the log scale: about as common as the commoner, and a little more.
        return byte == other ? unsigned{byteRank[byte]} : std::max(byteRank[byte], byteRank[other]) + 1u;
    });
}

void NeedleMatcher::adaptTo(const char* text, size_t size)
{
    constexpr size_t slices = 16;
    constexpr size_t sliceSize = 256;
    unsigned count[256] = {};
    const size_t stride = std::max(sliceSize, size / slices);
    for (size_t from = 0; from < size; from += stride)
        for (size_t i = from; i < std::min(size, from + sliceSize); ++i)
            ++count[static_cast<unsigned char>(text[i])];
    const auto inSample = [this, &count](size_t i) {
        const auto [byte, other] = bothCases(needle_[i]);
        return byte == other ? count[byte] : count[byte] + count[other];
    };
    chooseBytes(
        [this, &inSample](size_t i) { return inSample(i) * 256 + byteRank[static_cast<unsigned char>(needle_[i])]; });
    // At most one in the sample: about 16 places a block to verify.
    anchorAlone_ = inSample(anchor_) <= 1;
    fitted_ = true;
}

bool NeedleMatcher::occursIn(const char* begin, const char* end) const
{
    // Fitted to a long file's text, the widest path searches from the end,
    // which tells whether sooner than where.
    const size_t n = needle_.size();
    if (fitted_ && path_ == Path::avx2 && n >= 2 && static_cast<size_t>(end - begin) >= n)
        return caseless_ ? NeedleSearch<true>(needle_, anchor_, check_, anchorAlone_).in(begin, end, path_)
                         : NeedleSearch<false>(needle_, anchor_, check_, anchorAlone_).in(begin, end, path_);
    return find(begin, end) != nullptr;
}

const char* NeedleMatcher::find(const char* begin, const char* end) const
{
    const size_t n = needle_.size();
    if (n == 0)
        return begin;
    const auto size = static_cast<size_t>(end - begin);
    if (size < n)
        return nullptr;
    if (n == 1) {
        const auto [byte, other] = bothCases(needle_[0]);
        const auto* at = static_cast<const char*>(std::memchr(begin, byte, size));
        if (other != byte) {
            // The other case only before the first of this one.
            const auto before = static_cast<size_t>((at == nullptr ? end : at) - begin);
            const auto* early = static_cast<const char*>(std::memchr(begin, other, before));
            at = early != nullptr ? early : at;
        }
        return at;
    }
    return caseless_ ? NeedleSearch<true>(needle_, anchor_, check_, anchorAlone_).first(begin, end, path_)
                     : NeedleSearch<false>(needle_, anchor_, check_, anchorAlone_).first(begin, end, path_);
}

std::pair<unsigned char, unsigned char> NeedleMatcher::bothCases(char byte) const
{
    const auto exact = static_cast<unsigned char>(byte);
    if (!caseless_ || !isAsciiLetter(byte))
        return {exact, exact};
    return {exact, static_cast<unsigned char>(exact ^ 0x20)};
}

// The byte of least cost is the anchor; the check is the least costly byte
// of another value, if the string has one.
template <typename Cost> void NeedleMatcher::chooseBytes(Cost cost)
{
    const auto same = [this](size_t i, size_t j) {
        return caseless_ ? asciiLower(needle_[i]) == asciiLower(needle_[j]) : needle_[i] == needle_[j];
    };
    anchor_ = 0;
    for (size_t i = 1; i < needle_.size(); ++i)
        if (cost(i) < cost(anchor_))
            anchor_ = i;
    check_ = anchor_ == 0 ? needle_.size() - 1 : 0;
    for (size_t i = 0; i < needle_.size(); ++i)
        if (i != anchor_ && !same(i, anchor_) && (same(check_, anchor_) || cost(i) < cost(check_)))
            check_ = i;
}

} // namespace vessrin::detail
