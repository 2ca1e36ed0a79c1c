// Fuzzes reading a file: File::getLine, the scan containsString and its
// matcher, and the scan's line mode, over arbitrary file bytes and search
// strings, against simple references.
//
// Input: a flag byte, a length byte L, L bytes of search string, then the
// file's bytes. Flag bit 0 puts a run of filler lines before the file's
// bytes so that they straddle the scan's block boundary; bit 1 ends the
// filler with a line feed; bit 2 also searches with the case of ASCII
// letters ignored; bit 3 cuts the lines handed on to the length byte; bits
// 4 to 7 move the boundary within the last bytes.

#include "AsciiCase.h"
#include "FileSystem.h"
#include "LineScan.h"
#include "SearchFileSystem.h"
#include "TextSearch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

namespace {

using vessrin::detail::asciiLowered;

constexpr size_t lineLimit = 254;
constexpr size_t scanBlock = scanBlockSize;

// One in-memory file, rewritten for every input.
const std::string& scratchFile()
{
    static const std::string path = [] {
        const int fd = memfd_create("vessrin-fuzz-lines", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeScratch(const std::string& content)
{
    const int fd = std::stoi(scratchFile().substr(sizeof "/proc/self/fd/" - 1));
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
        std::perror("writing the scratch file");
        std::abort();
    }
}

[[noreturn]] void fail(const char* what, const std::string& needle, const std::string& content)
{
    std::fprintf(stderr, "mismatch: %s (search string %zu bytes, file %zu bytes)\n", what, needle.size(),
                 content.size());
    std::abort();
}

// What a reader that takes at most 254 characters per line, stops at a line
// feed and cuts each line at its first NUL hands back, line by line, until
// it meets the end of the file or an over-long line.
std::vector<std::string> referenceLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    for (bool good = true; good;) {
        std::string line;
        for (;;) {
            if (pos == content.size()) {
                good = false;
                break;
            }
            if (content[pos] == '\n') {
                ++pos;
                break;
            }
            if (line.size() == lineLimit) {
                good = false;
                break;
            }
            line += content[pos++];
        }
        lines.push_back(line.substr(0, line.find('\0')));
    }
    return lines;
}

bool referenceContains(const std::string& needle, const std::string& content)
{
    if (needle.empty())
        return true;
    const std::string_view text(content);
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.find(needle) != std::string::npos)
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

// "NUMBER OFFSET CUT TEXT" of each line that holds the string, the file split
// at its line feeds; none for a string with a line feed.
std::vector<std::string> referenceMatches(const std::string& needle, const std::string& content, bool caseless,
                                          uint64_t cap)
{
    std::vector<std::string> found;
    if (needle.find('\n') != std::string::npos)
        return found;
    uint64_t number = 1;
    for (size_t start = 0; start < content.size(); ++number) {
        const size_t end = std::min(content.find('\n', start), content.size());
        const std::string line = content.substr(start, end - start);
        if ((caseless ? asciiLowered(line).find(asciiLowered(needle)) : line.find(needle)) != std::string::npos)
            found.push_back(std::to_string(number) + " " + std::to_string(start) + (line.size() > cap ? " c " : " w ") +
                            line.substr(0, cap));
        start = end + 1;
    }
    return found;
}

void checkLines(const std::string& needle, const std::string& content, bool caseless, uint64_t cap)
{
    const NeedleMatcher matcher(needle, caseless ? LetterCase::ignored : LetterCase::exact);
    for (const bool countOnly : {false, true}) {
        FileSystem::BlockReader reader(scratchFile());
        vessrin::detail::LineLimits limits;
        limits.lineBytes = cap;
        limits.countOnly = countOnly;
        vessrin::detail::FoundLines found;
        ScanBuffer buffer;
        int unreadable = 0;
        vessrin::detail::scanLines(matcher, reader, buffer, ScanStop{}, limits, {}, found, unreadable);
        const auto expected = referenceMatches(needle, content, caseless, cap);
        std::vector<std::string> lines;
        for (const auto& line : found.lines)
            lines.push_back(std::to_string(line.number) + " " + std::to_string(line.offset) +
                            (line.cut ? " c " : " w ") + std::string(found.text(line)));
        if (found.count != expected.size() || (!countOnly && lines != expected))
            fail(countOnly ? "scanLines, counting" : "scanLines", needle, content);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned flags = data[0];
    const size_t needleSize = std::min<size_t>(data[1], size - 2);
    const std::string needle(reinterpret_cast<const char*>(data) + 2, needleSize);
    std::string content(reinterpret_cast<const char*>(data) + 2 + needleSize, size - 2 - needleSize);
    const bool padded = (flags & 1) != 0;
    if (padded) {
        std::string filler(scanBlock - 16 + (flags >> 4), 'x');
        for (size_t i = 4095; i < filler.size(); i += 4096)
            filler[i] = '\n';
        if ((flags & 2) != 0)
            filler.back() = '\n';
        content.insert(0, filler);
    }
    writeScratch(content);

    if (!padded) {
        std::vector<std::string> lines;
        FileSystem::File file(scratchFile());
        if (!file.open(FileSystem::File::in, FileSystem::File::text))
            fail("the file does not open", needle, content);
        while (file.isGood())
            lines.push_back(file.getLine());
        if (lines != referenceLines(content))
            fail("getLine", needle, content);
    }

    if (containsString(needle, scratchFile()) != referenceContains(needle, content))
        fail("containsString", needle, content);
    checkLines(needle, content, (flags & 4) != 0, (flags & 8) != 0 ? data[1] : vessrin::detail::noLimit);

    // Long files are searched on the bytes their own text makes rarest.
    NeedleMatcher fitted(needle);
    fitted.adaptTo(content.data(), content.size());
    if (fitted.occursIn(content.data(), content.data() + content.size()) != (content.find(needle) != std::string::npos))
        fail("the matcher fitted to the text", needle, content);

    // Letters in either case: the exact search of the lowered string in the lowered text.
    if ((flags & 4) != 0) {
        const bool expected = asciiLowered(content).find(asciiLowered(needle)) != std::string::npos;
        NeedleMatcher byTable(needle, LetterCase::ignored), byTheText(needle, LetterCase::ignored);
        byTheText.adaptTo(content.data(), content.size());
        if (byTable.occursIn(content.data(), content.data() + content.size()) != expected)
            fail("the matcher ignoring case", needle, content);
        if (byTheText.occursIn(content.data(), content.data() + content.size()) != expected)
            fail("the matcher ignoring case, fitted to the text", needle, content);
    }
    return 0;
}
