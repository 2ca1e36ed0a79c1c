#pragma once

// The line mode of the scan: every line of a file that holds the text, with
// its number and where it starts, or only how many lines do. A line ends at
// a line feed alone (a carriage return before it stays in the line); a file
// that does not end with one still ends its last line. Between matches the
// text is searched where it was read, block by block, and never copied.

#include "LineResults.h"
#include "NeedleMatcher.h"
#include "TextSearch.h"

#include <cstddef>
#include <cstdint>

namespace FileSystem {
class BlockReader;
}

namespace vessrin::detail {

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
