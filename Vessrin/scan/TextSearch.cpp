// The file scan: reads a file in blocks and hands each to the matcher, with
// the tail of the block before, which a match may straddle.

#include "TextSearch.h"

#include "SearchFileSystem.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vessrin::detail {

bool fileContains(const NeedleMatcher& prepared, const std::string& fileName, ScanBuffer& buffer,
                  const FileSystem::Root* root, int& unreadable, const std::atomic<bool>* stop)
{
    unreadable = 0;
    const std::string& text = prepared.needle();
    if (text.empty()) {
        if (!FileSystem::emptyTextOpensFile())
            return true;
        const FileSystem::BlockReader reader(fileName, root);
        unreadable = reader.error();
        return reader.isOpen();
    }
    // A line never holds its own end.
    if (text.find('\n') != std::string::npos)
        return false;
    FileSystem::BlockReader reader(fileName, root, skipsHoles(prepared));
    if (!reader.isOpen()) {
        unreadable = reader.error();
        return false;
    }
    return readerContains(prepared, reader, buffer, ScanStop{stop}, unreadable);
}

bool skipsHoles(const NeedleMatcher& prepared)
{
    // A hole reads as NUL bytes: only a text with one can match in it.
    return prepared.needle().find('\0') == std::string::npos;
}

bool readerContains(const NeedleMatcher& prepared, FileSystem::BlockReader& reader, ScanBuffer& buffer, ScanStop stop,
                    int& unreadable)
{
    // Each block is read to the start of a page, where the system's copy is
    // fastest; the tail of the block before is kept just ahead of it.
    const size_t carry = prepared.needle().size() - 1;
    constexpr size_t page = 4096;
    const size_t blockSize = std::clamp((reader.size() + page - 1) / page * page, page, scanBlockSize);
    const size_t size = carry + page + blockSize;
    void* aligned = buffer.room(size) + carry;
    size_t space = size - carry;
    char* const block = static_cast<char*>(std::align(page, blockSize, aligned, space));

    NeedleMatcher matcher = prepared;
    size_t kept = 0;
    for (size_t blocks = 1;; ++blocks) {
        if (stop.now())
            return false;
        // The file's start, which its batch may have read already, is
        // scanned where it lies.
        size_t got = 0;
        const char* const ahead = reader.readAhead(got);
        if (ahead == nullptr)
            got = reader.read(block, blockSize);
        if (got == 0) {
            unreadable = reader.error();
            return false;
        }
        // No match reaches across a hole.
        if (reader.followsGap())
            kept = 0;
        const char* const start = ahead != nullptr ? ahead : block - kept;
        const char* const end = ahead != nullptr ? ahead + got : block + got;
        const auto filled = static_cast<size_t>(end - start);
        // A long file is searched on the string's rarest bytes in its own
        // text, from its 4th block on and again every 4 MiB; small files keep
        // the table's choice, which costs nothing to make.
        if (blocks % 64 == 4)
            matcher.adaptTo(start, filled);
        if (matcher.occursIn(start, end))
            return true;
        kept = std::min(filled, carry);
        std::memmove(block - kept, end - kept, kept);
    }
}

} // namespace vessrin::detail

bool containsString(std::string _input, std::string _fileName)
{
    using namespace vessrin::detail;
    ScanBuffer buffer;
    int unreadable = 0;
    return fileContains(NeedleMatcher(_input), _fileName, buffer, nullptr, unreadable);
}
