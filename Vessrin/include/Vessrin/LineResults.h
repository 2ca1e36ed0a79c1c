#pragma once

#include "NeedsCxx17.h"

// What a search in the line mode asks of each file and finds in it, and
// where its workers put each matching file's lines for the facade to take:
// one element a file, so that a file's lines come together and in order.

#include "BlockingQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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

struct FileLines {
    std::string path;
    FoundLines found;
};

class LineResults {
public:
    void save(FileLines&& file) { files_.enQ(std::move(file)); }
    // Takes every file there is, as FileResultQueue::gather takes paths.
    bool gather(std::vector<FileLines>& files, std::chrono::microseconds settle)
    {
        return files_.deQSome(files.max_size(), 1, files, settle);
    }
    void beginFilling() { files_.beginFilling(); }
    void endFilling() { files_.endFilling(); }
    void clear() { files_.clear(); }

private:
    BlockingQueue<FileLines> files_{CheckedMutex::Holds::brief};
};

} // namespace vessrin::detail
