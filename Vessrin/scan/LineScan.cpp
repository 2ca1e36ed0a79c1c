#include "LineScan.h"

#include "SearchFileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vessrin::detail {

std::size_t countLineEnds(const char* begin, const char* end)
{
    std::size_t count = 0;
    const char* at = begin;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        count += static_cast<std::size_t>(
            __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)))));
    }
#endif
    for (; at < end; ++at)
        count += *at == '\n' ? 1 : 0;
    return count;
}

void FoundLines::append(const FoundLines& next, std::uint64_t limit)
{
    for (const Line& line : next.lines) {
        if (lines.size() >= limit)
            break;
        lines.push_back({line.number + lineEnds, line.offset, bytes.size(), line.size, line.cut});
        bytes.append(next.bytes, line.from, line.size);
    }
    count = std::min(limit, count + next.count);
    lineEnds += next.lineEnds;
}

namespace {

const char* lastLineEnd(const char* begin, const char* end)
{
#if defined(_WIN32)
    // The Windows C library has no memrchr.
    for (const char* at = end; at != begin;)
        if (*--at == '\n')
            return at;
    return nullptr;
#else
    return static_cast<const char*>(::memrchr(begin, '\n', static_cast<std::size_t>(end - begin)));
#endif
}

const char* firstLineEnd(const char* begin, const char* end)
{
    return static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
}

// One scan of lines. The window is what the buffer holds: the bytes kept of
// the blocks before, then the block just read. Indices are into the window,
// `windowAt` is where it starts in the file.
class LineScanner {
public:
    LineScanner(const NeedleMatcher& prepared, const LineLimits& limits, LineRange range, FoundLines& into)
        : matcher_(prepared),
          limits_(limits),
          range_(range),
          into_(into),
          carry_(prepared.needle().empty() ? 0 : prepared.needle().size() - 1),
          // What is kept of a line before it is cut: the bytes handed on
          // and the tail a match may straddle.
          room_(limits.countOnly                       ? carry_
                : limits.lineBytes >= maxRoom - carry_ ? maxRoom
                                                       : static_cast<std::size_t>(limits.lineBytes) + carry_),
          windowAt_(range.begin == 0 ? 0 : range.begin - 1),
          seekingFirst_(range.begin != 0)
    {
    }

    void run(FileSystem::BlockReader& reader, ScanBuffer& buffer, ScanStop stop, int& unreadable)
    {
        std::size_t kept = 0;
        for (std::size_t blocks = 1; !done_; ++blocks) {
            if (stop.now())
                return;
            char* const block = layout(buffer, reader, kept);
            const std::size_t got = reader.read(block, blockSize_);
            window_ = block - kept;
            size_ = kept + got;
            if (got == 0) {
                unreadable = reader.error();
                atEnd();
                return;
            }
            // As the scan of the file names does: fitted to a long file's text.
            if (blocks % 64 == 4) {
                matcher_.adaptTo(window_, size_);
                adapted_ = true;
            }
            look();
            if (!done_)
                kept = keep();
        }
    }

private:
    // Places the block after room for `kept` bytes, which it moves there.
    char* layout(ScanBuffer& buffer, const FileSystem::BlockReader& reader, std::size_t kept)
    {
        constexpr std::size_t page = 4096;
        if (blockSize_ == 0)
            blockSize_ = std::clamp((reader.size() + page - 1) / page * page, page, scanBlockSize);
        // Room before the block for the line kept; it grows for a long one.
        const std::size_t front = std::max(std::min(room_, scanBlockSize), kept);
        if (block_ == nullptr || front > front_) {
            const std::string keeping = kept == 0 ? std::string() : std::string(window_ + size_ - kept, kept);
            front_ = std::max(front, front_ * 2);
            void* aligned = buffer.room(front_ + page + blockSize_) + front_;
            std::size_t space = page + blockSize_;
            block_ = static_cast<char*>(std::align(page, blockSize_, aligned, space));
            std::memcpy(block_ - kept, keeping.data(), kept);
        } else if (kept > 0) {
            std::memmove(block_ - kept, window_ + size_ - kept, kept);
        }
        return block_;
    }

    // Goes through the window from where the last look ended.
    void look()
    {
        if (seekingFirst_ && !seekFirstLine())
            return;
        while (!done_) {
            if (matched_) {
                const char* end = firstLineEnd(window_ + next_, window_ + size_);
                if (end == nullptr)
                    return;
                take(end - window_);
                continue;
            }
            const char* const from = window_ + next_;
            // Fitted to the text, the matcher answers whether faster than where.
            const char* const hit =
                !adapted_ || matcher_.occursIn(from, window_ + size_) ? matcher_.find(from, window_ + size_) : nullptr;
            if (hit == nullptr) {
                passTo(size_);
                return;
            }
            // The line that holds it starts after the last line end before it.
            const char* const before = lastLineEnd(window_ + start_, hit);
            if (before != nullptr && passTo(static_cast<std::size_t>(before - window_) + 1))
                return;
            matched_ = true;
            next_ = static_cast<std::size_t>(hit - window_);
        }
    }

    // A range after the first starts after the first line end from the byte
    // before it; none before its end: no line starts in it.
    bool seekFirstLine()
    {
        const char* const end = firstLineEnd(window_, window_ + size_);
        if (end == nullptr) {
            if (windowAt_ + size_ >= range_.end)
                done_ = true;
            return false;
        }
        seekingFirst_ = false;
        lineNumber_ = 1;
        start_ = next_ = static_cast<std::size_t>(end - window_) + 1;
        if (windowAt_ + start_ >= range_.end)
            done_ = true;
        return !done_;
    }

    // Passes the lines that end before `to` (the lines from start_ that end
    // there, counted), and ends the scan where the next line starts past the
    // range. True when it does.
    bool passTo(std::size_t to)
    {
        const char* const first = window_ + start_;
        const char* const last = window_ + to;
        if (range_.end != noLimit && windowAt_ + to >= range_.end) {
            // A line end at or past the range's last byte ends its last line.
            const std::size_t edge =
                std::max<std::uint64_t>(start_, range_.end - 1 - std::min(range_.end - 1, windowAt_));
            if (const char* end = edge < to ? firstLineEnd(window_ + edge, last) : nullptr) {
                if (!limits_.countOnly)
                    lineNumber_ += countLineEnds(first, end);
                into_.lineEnds = lineNumber_;
                done_ = true;
                return true;
            }
        }
        next_ = std::max(to, next_);
        const char* const end = lastLineEnd(first, last);
        if (end == nullptr)
            return false;
        if (!limits_.countOnly)
            lineNumber_ += countLineEnds(first, end + 1);
        start_ = static_cast<std::size_t>(end - window_) + 1;
        cut_ = false;
        return false;
    }

    // The line from start_ holds the text and ends at `end`.
    void take(std::size_t end)
    {
        hand(window_ + start_, end - start_);
        start_ = next_ = end + 1;
        ++lineNumber_;
        cut_ = false;
        matched_ = false;
        if ((range_.end != noLimit && windowAt_ + end >= range_.end - 1) || into_.count >= limits_.perFile) {
            into_.lineEnds = lineNumber_ - 1;
            done_ = true;
        }
    }

    void hand(const char* text, std::size_t size)
    {
        ++into_.count;
        if (limits_.countOnly)
            return;
        const std::uint64_t at = cut_ ? cutAt_ : windowAt_ + static_cast<std::uint64_t>(text - window_);
        const std::string_view kept = cut_ ? std::string_view(head_) : std::string_view(text, size);
        const bool cut = cut_ || kept.size() > limits_.lineBytes;
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(kept.size(), limits_.lineBytes));
        into_.lines.push_back({lineNumber_ + 1, at, into_.bytes.size(), keep, cut});
        into_.bytes.append(kept.data(), keep);
    }

    // The file ended: a last line without its line end ends there.
    void atEnd()
    {
        if (done_ || seekingFirst_)
            return;
        if (matched_ && (cut_ || start_ < size_))
            hand(window_ + start_, size_ - start_);
        into_.lineEnds = lineNumber_;
        done_ = true;
    }

    // What the next block needs of this window: the line the scan is in
    // from its start, or, past the room for it, the bytes it keeps of it
    // and the tail a match may straddle. Returns how many bytes it keeps.
    std::size_t keep()
    {
        // Where the search goes on: the line's end is looked for past what
        // was read, the text from the last places it may start.
        const std::size_t resume =
            matched_ || seekingFirst_ ? size_ : std::max(start_, size_ - std::min(size_, carry_));
        std::size_t from = resume;
        if (!cut_ && !seekingFirst_) {
            const std::size_t line = size_ - start_;
            if (line <= room_) {
                from = start_;
            } else {
                cutAt_ = windowAt_ + start_;
                if (!limits_.countOnly)
                    head_.assign(window_ + start_, static_cast<std::size_t>(limits_.lineBytes));
                cut_ = true;
            }
        }
        // Once the line is cut, the window starts mid-line.
        windowAt_ += from;
        next_ = resume - from;
        start_ = start_ > from ? start_ - from : 0;
        return size_ - from;
    }

    NeedleMatcher matcher_;
    const LineLimits& limits_;
    const LineRange range_;
    FoundLines& into_;
    const std::size_t carry_;
    static constexpr std::size_t maxRoom = std::numeric_limits<std::size_t>::max();
    const std::size_t room_;

    std::size_t blockSize_ = 0;
    std::size_t front_ = 0;
    char* block_ = nullptr;
    const char* window_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t windowAt_;

    bool seekingFirst_;
    bool adapted_ = false;
    bool done_ = false;
    std::size_t start_ = 0;        // where the line the scan is in starts
    std::size_t next_ = 0;         // where the search goes on
    std::uint64_t lineNumber_ = 0; // the line ends before start_, from the scan's start
    bool matched_ = false;         // the line from start_ holds the text
    bool cut_ = false;             // the line started before the window; head_ holds what is kept of it
    std::uint64_t cutAt_ = 0;
    std::string head_;
};

} // namespace

void scanLines(const NeedleMatcher& prepared, FileSystem::BlockReader& reader, ScanBuffer& buffer, ScanStop stop,
               const LineLimits& limits, LineRange range, FoundLines& into, int& unreadable)
{
    unreadable = 0;
    if (limits.perFile == 0 || prepared.needle().find('\n') != std::string::npos)
        return;
    LineScanner(prepared, limits, range, into).run(reader, buffer, stop, unreadable);
}

} // namespace vessrin::detail
