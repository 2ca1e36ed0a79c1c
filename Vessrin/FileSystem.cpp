// The parts of the file-system layer that are the same on every platform.
// What differs lives in the one backend file included at the end.

#include "FileSystem.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace FileSystem {

namespace {

// Position of the last "/", or of the last backslash when there is no "/".
std::string::size_type separatorPosition(const std::string& fileSpec)
{
    const auto slash = fileSpec.rfind('/');
    // A slash wins even over a later backslash: "a/b\c" gives 1, not 3.
    return slash != std::string::npos ? slash : fileSpec.rfind('\\');
}

template <int (*Map)(int)> std::string mapBytes(const std::string& src)
{
    std::string result(src);
    // Without the cast to unsigned char, bytes above 127 could reach Map as negative values, for
    // which tolower and toupper are undefined.
    for (char& c : result)
        c = static_cast<char>(Map(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

std::string Path::getPath(const std::string& fileSpec)
{
    const auto pos = separatorPosition(fileSpec);
    // The separator stays on: "src/a.c" gives "src/", while a bare "a.c" gives ".".
    return pos == std::string::npos ? "." : fileSpec.substr(0, pos + 1);
}

std::string Path::getName(const std::string& fileSpec, bool withExt)
{
    const auto pos = separatorPosition(fileSpec);
    std::string component = pos == std::string::npos ? fileSpec : fileSpec.substr(pos + 1);
    // Cuts at the first dot, so "a.tar.gz" gives "a" and ".profile" gives an empty name; without a
    // dot, find returns npos and the whole name stays.
    if (!withExt)
        component = component.substr(0, component.find('.'));
    return component;
}

std::string Path::getExt(const std::string& fileSpec)
{
    const auto slash = fileSpec.rfind('/');
    const auto backslash = fileSpec.rfind('\\');
    const auto dot = fileSpec.rfind('.');
    if (dot == std::string::npos)
        return "";
    // npos is the largest value, so min picks the earlier separator present.
    const auto earlierSeparator = std::min(slash, backslash);
    // A dot in a directory name starts no extension: in "v1.2/notes" the dot at 2 lies before the
    // slash at 4, so the result is empty.
    if (earlierSeparator != std::string::npos && dot < earlierSeparator)
        return "";
    // Counts from the last dot, which is left out: "a.tar.GZ" gives "gz".
    return toLower(fileSpec.substr(dot + 1));
}

std::string Path::fileSpec(const std::string& path, const std::string& name)
{
    if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        return path + name;
    // Follows the path's own style: "C:\src" and "a" give "C:\src\a", but "src", with no separator
    // to copy, gives "src/a".
    if (path.find('/') == std::string::npos && path.find('\\') != std::string::npos)
        return path + '\\' + name;
    return path + '/' + name;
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

void File::putLine(const std::string& s, bool wantReturn)
{
    // Tested first, so a missing or failed output stream is the error reported, whatever the type
    // or direction.
    if (!pOStream || !pOStream->good())
        throw std::runtime_error("output stream not open");
    if (typ_ == binary)
        throw std::runtime_error("writing text line to binary file");
    if (dirn_ == in)
        throw std::runtime_error("writing input file");
    pOStream->write(s.data(), static_cast<std::streamsize>(s.size()));
    if (wantReturn)
        pOStream->put('\n');
    // Hands each line on at once instead of leaving it in the stream's buffer, at the cost of a
    // flush per call.
    pOStream->flush();
}

bool File::isGood()
{
    // A failure sticks: once good_ is false the streams are not asked again, even after clear()
    // has reset their flags.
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

} // namespace FileSystem

#include "FileSystemPosix.inc"
