// The parts of the file-system layer's general file API that are the same on
// every platform (those of a search's own: SearchFileSystem.cpp). What
// differs lives in the one backend file included at the end, which defines
// both.

#include "FileSystem.h"
#include "PathText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace FileSystem {

namespace {

// Position of the last "/", or of the last backslash when there is no "/".
std::string_view::size_type separatorPosition(std::string_view fileSpec)
{
    const auto slash = fileSpec.rfind('/');
    return slash != std::string_view::npos ? slash : fileSpec.rfind('\\');
}

// What the file handle asks of the backend (included at the end):
// The name under which the streams open `fileSpec`; none when it names no
// file, and the stream is then left failed, as for a missing one.
std::optional<std::string> streamPath(const std::string& fileSpec);
// Whether a handle holds a stream only while it is open (Windows): a failed
// open or a close lets the stream go, a close leaves the handle bad, and
// each open starts good. Otherwise the streams stay, and so does a failure.
bool streamsOnlyWhileOpen();

// Opens `stream` anew on `path` with `mode`; false when it could not.
template <typename Stream>
bool openStream(std::unique_ptr<Stream>& stream, const std::optional<std::string>& path, std::ios::openmode mode)
{
    stream = std::make_unique<Stream>();
    if (path)
        stream->open(*path, mode);
    else
        stream->setstate(std::ios::failbit);
    if (!stream->fail())
        return true;
    if (streamsOnlyWhileOpen())
        stream.reset();
    return false;
}

template <typename Stream> void closeStream(std::unique_ptr<Stream>& stream)
{
    if (!stream)
        return;
    stream->close();
    if (streamsOnlyWhileOpen())
        stream.reset();
}

// What a handle throws when an operation misuses it, in the order checked.
struct Misuse {
    const char* notOpen;
    const char* wrongType;
    const char* wrongDirection;
};

// The stream an operation works on: throws when the handle holds none in a
// good state, or was opened for another type or direction.
template <typename Stream>
Stream& streamFor(const std::unique_ptr<Stream>& stream, bool typeFits, bool directionFits, const Misuse& misuse)
{
    if (!stream || !stream->good())
        throw std::runtime_error(misuse.notOpen);
    if (!typeFits)
        throw std::runtime_error(misuse.wrongType);
    if (!directionFits)
        throw std::runtime_error(misuse.wrongDirection);
    return *stream;
}

template <int (*Map)(int)> std::string mapBytes(const std::string& src)
{
    std::string result(src);
    for (char& c : result)
        c = static_cast<char>(Map(static_cast<unsigned char>(c)));
    return result;
}

// Misuse of getLine, in both backends.
constexpr Misuse lineMisuse{"input stream not open", "getting text line from binary file", "reading output file"};

} // namespace

std::string Path::getPath(const std::string& fileSpec)
{
    const auto pos = separatorPosition(fileSpec);
    return pos == std::string::npos ? "." : fileSpec.substr(0, pos + 1);
}

std::string_view componentOf(std::string_view fileSpec)
{
    const auto pos = separatorPosition(fileSpec);
    return pos == std::string_view::npos ? fileSpec : fileSpec.substr(pos + 1);
}

std::string_view baseNameOf(std::string_view fileSpec)
{
    const auto component = componentOf(fileSpec);
    return component.substr(0, component.find('.'));
}

std::string_view extensionOf(std::string_view fileSpec)
{
    const auto slash = fileSpec.rfind('/');
    const auto backslash = fileSpec.rfind('\\');
    const auto dot = fileSpec.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // npos is the largest value, so min picks the earlier separator present.
    const auto earlierSeparator = std::min(slash, backslash);
    if (earlierSeparator != std::string_view::npos && dot < earlierSeparator)
        return {};
    return fileSpec.substr(dot + 1);
}

std::string Path::getName(const std::string& fileSpec, bool withExt)
{
    return std::string(withExt ? componentOf(fileSpec) : baseNameOf(fileSpec));
}

std::string Path::getExt(const std::string& fileSpec)
{
    return toLower(std::string(extensionOf(fileSpec)));
}

std::string Path::fileSpec(const std::string& path, const std::string& name)
{
    const bool backslashesOnly = path.find('/') == std::string::npos && path.find('\\') != std::string::npos;
    return joinPath(path, backslashesOnly ? '\\' : '/', name, true);
}

std::string joinPath(const std::string& directory, char separator, std::string_view name, bool reuseOwnSeparator)
{
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory);
    appendToPath(path, separator, name, reuseOwnSeparator);
    return path;
}

void appendToPath(std::string& path, char separator, std::string_view name, bool reuseOwnSeparator)
{
    if (!reuseOwnSeparator || !endsInSeparator(path))
        path.push_back(separator);
    path.append(name);
}

std::string joinedPath(const std::string& directory, std::string_view name)
{
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory);
    appendName(path, name);
    return path;
}

std::string Path::toLower(const std::string& src)
{
    return mapBytes<std::tolower>(src);
}

std::string Path::toUpper(const std::string& src)
{
    return mapBytes<std::toupper>(src);
}

File::File(const std::string& filespec) : name_(filespec), dirn_(in), typ_(text), good_(true) {}

File::~File()
{
    if (pIStream)
        pIStream->close();
    if (pOStream)
        pOStream->close();
}

bool File::open(direction dirn, type typ)
{
    dirn_ = dirn;
    typ_ = typ;
    if (streamsOnlyWhileOpen())
        good_ = true;
    const auto binaryMode = typ == binary ? std::ios::binary : std::ios::openmode();
    const auto path = streamPath(name_);
    const bool opened = dirn == in ? openStream(pIStream, path, std::ios::in | binaryMode)
                                   : openStream(pOStream, path, std::ios::out | std::ios::trunc | binaryMode);
    if (!opened)
        good_ = false;
    return good_;
}

void File::close()
{
    flush();
    closeStream(pIStream);
    closeStream(pOStream);
    if (streamsOnlyWhileOpen())
        good_ = false;
}

void File::putLine(const std::string& s, bool wantReturn)
{
    std::ofstream& stream =
        streamFor(pOStream, typ_ == text, dirn_ == out,
                  {"output stream not open", "writing text line to binary file", "writing input file"});
    stream.write(s.data(), static_cast<std::streamsize>(s.size()));
    if (wantReturn)
        stream.put('\n');
    stream.flush();
}

bool File::isGood()
{
    if (!good_)
        return false;
    if (pIStream)
        good_ = pIStream->good();
    else if (pOStream)
        good_ = pOStream->good();
    else
        good_ = false;
    return good_;
}

std::string File::getLine()
{
    std::ifstream& stream = streamFor(pIStream, typ_ == text, dirn_ == in, lineMisuse);
    constexpr std::streamsize BufSize = 255;
    char buffer[BufSize] = {};
    stream.getline(buffer, BufSize);
    return buffer;
}

std::string File::getLine(bool keepNewLine)
{
    std::ifstream& stream = streamFor(pIStream, typ_ == text, dirn_ == in, lineMisuse);
    std::string store;
    for (;;) {
        const int c = stream.get();
        if (!isGood())
            return store;
        if (c == '\n') {
            if (keepNewLine)
                store += '\n';
            return store;
        }
        store += static_cast<char>(c);
    }
}

std::string File::readText(bool keepNewLine)
{
    std::string store;
    while (isGood()) {
        store += getLine(keepNewLine);
        // Nothing read yet (an empty file): no space to separate.
        if (!store.empty() && !std::isspace(static_cast<unsigned char>(store.back())))
            store += ' ';
    }
    return store;
}

void File::clear()
{
    if (pIStream)
        pIStream->clear();
    if (pOStream)
        pOStream->clear();
}

std::string File::name()
{
    return name_;
}

// Blocks

Block::Block(size_t size) : bytes_(size, Byte(0)) {}

Block::Block(const Byte* beg, const Byte* end) : bytes_(beg, end) {}

void Block::push_back(Byte b)
{
    bytes_.push_back(b);
}

Byte& Block::operator[](size_t i)
{
    if (i >= bytes_.size())
        throw std::runtime_error("index out of range in Block");
    return bytes_[i];
}

Byte Block::operator[](size_t i) const
{
    if (i >= bytes_.size())
        throw std::runtime_error("index out of range in Block");
    return bytes_[i];
}

bool Block::operator==(const Block& block) const
{
    return bytes_ == block.bytes_;
}

bool Block::operator!=(const Block& block) const
{
    return !(*this == block);
}

size_t Block::size() const
{
    return bytes_.size();
}

const Byte* Block::data() const
{
    return bytes_.data();
}

// Binary transfer. A bulk read that comes up short sets eof and fail, as a
// byte-wise read does at the end, and keeps only the bytes it got; one that
// gets all it asked for leaves the stream good, without looking ahead.

Block File::getBlock(size_t size)
{
    std::ifstream& stream =
        streamFor(pIStream, typ_ == binary, dirn_ == in,
                  {"input stream not open", "reading binary from text file", "reading output file"});
    // Grown chunk by chunk, so that a large request on a small file does not
    // reserve memory it will not fill.
    constexpr size_t chunk = size_t(1) << 16;
    std::vector<Byte> bytes;
    while (bytes.size() < size) {
        const size_t held = bytes.size();
        const size_t want = std::min(chunk, size - held);
        bytes.resize(held + want);
        stream.read(bytes.data() + held, static_cast<std::streamsize>(want));
        bytes.resize(held + static_cast<size_t>(stream.gcount()));
        if (!stream.good())
            break;
    }
    return Block(bytes.data(), bytes.data() + bytes.size());
}

void File::putBlock(const Block& blk)
{
    streamFor(pOStream, typ_ == binary, dirn_ == out,
              {"output stream not open", "writing binary to text file", "writing input file"})
        .write(blk.data(), static_cast<std::streamsize>(blk.size()));
}

// File information: what both platforms share

std::string FileInfo::intToString(long i)
{
    std::string digits = std::to_string(i);
    if (digits.size() < 2)
        digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

std::string FileInfo::formatDate(dateFormat df, long month, long day, long year, long hour, long minute, long second)
{
    std::string dateText = intToString(month) + "/" + intToString(day) + "/" + intToString(year);
    std::string timeText = intToString(hour) + ":" + intToString(minute) + ":" + intToString(second);
    if (df == dateformat)
        return dateText;
    if (df == timeformat)
        return timeText;
    return dateText + " " + timeText;
}

} // namespace FileSystem

#ifdef VESSRIN_WIN32_BACKEND
#include "win32/FileSystemWin32.inc"
#else
#include "posix/FileSystemPosix.inc"
#endif
