#pragma once

// The line mode of the scan: every line of a file that holds the text, with
// its number and where it starts, or only how many lines do. A line ends at
// a line feed alone (a carriage return before it stays in the line); a file
// that does not end with one still ends its last line. Between matches the
// text is searched where it was read, block by block, and never copied.

#include "NeedleMatcher.h"
#include "TextSearch.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace FileSystem {
class BlockReader;
}

namespace vessrin::detail {

constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();

// What a search in the line mode asks of each file.
struct LineLimits {
    // The first this many matching lines of a file, then its scan ends.
    std::uint64_t perFile = noLimit;
    // At most this many bytes of one line are kept and handed on; a line
    // cut short says so. Without a cap a line is kept whole, however long.
    std::uint64_t lineBytes = noLimit;
    // Only how many lines match: no line is kept, none is numbered.
    bool countOnly = false;
};

// The matching lines of one file (or of one range of it), in order.
struct FoundLines {
    struct Line {
        std::uint64_t number; // from 1
        std::uint64_t offset; // of its first byte in the file
        std::size_t from;     // its bytes in `bytes`
        std::size_t size;
        bool cut; // longer than the bytes kept
    };
    std::vector<Line> lines;
    std::string bytes;       // the lines' bytes, one after another, without their ends
    std::uint64_t count = 0; // how many lines matched (also with countOnly)
    // For a range: the line ends that lie before its last byte, which
    // number the lines of the ranges after it.
    std::uint64_t lineEnds = 0;

    std::string_view text(const Line& line) const { return std::string_view(bytes).substr(line.from, line.size); }
    // Appends the lines of the range after this one's, numbered on from it.
    void append(const FoundLines& next, std::uint64_t limit);
};

// Where a scan of lines starts and ends: the lines that start in [begin,
// end). The reader stands at begin, or at begin - 1 past the start, where
// the scan looks for the line end before its first line.
struct LineRange {
    std::uint64_t begin = 0;
    std::uint64_t end = noLimit;
};

// Scans what `reader` reads, from the range's start, for lines that hold
// the text `prepared` finds, and adds them to `into` (numbered from the
// range's start: a range after the first numbers its first line 2, as if
// one line lay before). A text with a line end is in no line. `unreadable`
// becomes why a read failed, if one did; what was found before stays.
// Ends at the file's end, the range's last line, the limit per file, or
// once `stop` is set.
void scanLines(const NeedleMatcher& prepared, FileSystem::BlockReader& reader, ScanBuffer& buffer, ScanStop stop,
               const LineLimits& limits, LineRange range, FoundLines& into, int& unreadable);

// The number of line feeds in [begin, end).
std::size_t countLineEnds(const char* begin, const char* end);

} // namespace vessrin::detail
