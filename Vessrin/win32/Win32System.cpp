// What the Windows backend adds to the system's own Win32 API: names and
// arguments through the wide entry points, converted exactly, and the
// scan's opens and reads. Built for Windows only.

#ifdef _WIN32

#include "Win32Api.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

// `wide` in the code page of the narrow functions, when it converts exactly:
// the narrow functions then name the very same file or text with it.
bool toNarrowExactly(const wchar_t* wide, std::string& narrow)
{
    // No best fit: a fullwidth backslash never comes out as a separator.
    const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int size = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    narrow.assign(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, flags, wide, -1, &narrow[0], size, nullptr, nullptr) != size)
        return false;
    narrow.pop_back();
    // What the code page lacks became its default character: only a round
    // trip back to the very same text shows the conversion exact.
    const int backSize = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.c_str(), -1, nullptr, 0);
    if (backSize <= 0)
        return false;
    std::wstring back(static_cast<size_t>(backSize), L'\0');
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.c_str(), -1, &back[0], backSize) == backSize &&
           std::wcscmp(back.c_str(), wide) == 0;
}

// The narrow record of a wide one whose name converts exactly; the short
// name is left empty, as nothing reads it.
bool narrowRecord(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& narrow)
{
    std::string name;
    if (!toNarrowExactly(wide.cFileName, name) || name.size() >= sizeof narrow.cFileName)
        return false;
    narrow = WIN32_FIND_DATAA();
    narrow.dwFileAttributes = wide.dwFileAttributes;
    narrow.ftCreationTime = wide.ftCreationTime;
    narrow.ftLastAccessTime = wide.ftLastAccessTime;
    narrow.ftLastWriteTime = wide.ftLastWriteTime;
    narrow.nFileSizeHigh = wide.nFileSizeHigh;
    narrow.nFileSizeLow = wide.nFileSizeLow;
    narrow.dwReserved0 = wide.dwReserved0;
    narrow.dwReserved1 = wide.dwReserved1;
    std::memcpy(narrow.cFileName, name.c_str(), name.size() + 1);
    return true;
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (with the superscript
// digits too) name a device in every directory, whatever extension follows
// ("nul.txt") and with spaces before it.
bool isDeviceName(const std::string& path)
{
    const auto separator = path.find_last_of("\\/:");
    std::string name = path.substr(separator == std::string::npos ? 0 : separator + 1);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
        return true;
    if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "LPT") != 0))
        return false;
    const std::string digit = name.substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9')
        return true;
    wchar_t wide[2] = {};
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, digit.data(), static_cast<int>(digit.size()), wide, 2) ==
               1 &&
           (wide[0] == L'\u00B9' || wide[0] == L'\u00B2' || wide[0] == L'\u00B3');
}

HANDLE openForReading(const std::string& path, DWORD flags)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
}

void failForCrt(int error)
{
    SetLastError(error == EMFILE   ? ERROR_TOO_MANY_OPEN_FILES
                 : error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                   : ERROR_ACCESS_DENIED);
}

} // namespace

namespace win32 {

bool narrowArguments(const char* programName, std::vector<std::string>& arguments, size_t& refused)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        throw std::bad_alloc();
    arguments.assign(static_cast<size_t>(count > 0 ? count : 1), std::string());
    arguments[0] = programName;
    bool exact = true;
    for (int i = 1; i < count && exact; ++i)
        if (!toNarrowExactly(wide[i], arguments[static_cast<size_t>(i)])) {
            refused = static_cast<size_t>(i);
            exact = false;
        }
    LocalFree(wide);
    return exact;
}

HANDLE findFirst(const std::string& fileSpec, WIN32_FIND_DATAA* findData, const Root*)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, fileSpec.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return INVALID_HANDLE_VALUE;
    std::wstring wideSpec(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, fileSpec.c_str(), -1, &wideSpec[0], size);
    WIN32_FIND_DATAW wide;
    const HANDLE find = FindFirstFileW(wideSpec.c_str(), &wide);
    if (find == INVALID_HANDLE_VALUE)
        return find;
    if (narrowRecord(wide, *findData) || findNext(find, findData))
        return find;
    FindClose(find);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL findNext(HANDLE findFile, WIN32_FIND_DATAA* findData)
{
    WIN32_FIND_DATAW wide;
    while (FindNextFileW(findFile, &wide))
        if (narrowRecord(wide, *findData))
            return TRUE;
    return FALSE;
}

std::string streamPath(const std::string& path)
{
    return path;
}

std::FILE* openForScan(const std::string& path, const Root*)
{
    // What is never read is no failure to report.
    if (isDeviceName(path)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The link itself, not what it leads to: a file replaced by a link or a
    // junction since the listing is not read through it.
    HANDLE file = openForReading(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    bool plain = GetFileType(file) == FILE_TYPE_DISK &&
                 GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                 (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (plain && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        plain = !IsReparseTagNameSurrogate(tag.ReparseTag);
        // Not a link: a file whose data a file-system filter provides
        // (deduplicated, in the cloud), opened as usual.
        if (plain) {
            CloseHandle(file);
            file = openForReading(path, 0);
            if (file == INVALID_HANDLE_VALUE)
                return nullptr;
            plain = GetFileType(file) == FILE_TYPE_DISK;
        }
    }
    if (!plain) {
        CloseHandle(file);
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        failForCrt(errno);
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        failForCrt(errno);
        _close(fd);
    }
    return stream;
}

size_t readForScan(std::FILE* file, char* buffer, size_t size)
{
    const size_t got = std::fread(buffer, 1, size, file);
    auto* out = static_cast<char*>(std::memchr(buffer, '\r', got));
    if (out == nullptr)
        return got;
    const char* const end = buffer + got;
    for (const char* in = out; in < end;) {
        const auto* cr = static_cast<const char*>(std::memchr(in, '\r', static_cast<size_t>(end - in)));
        const char* const stop = cr == nullptr ? end : cr;
        std::memmove(out, in, static_cast<size_t>(stop - in));
        out += stop - in;
        if (cr == nullptr)
            break;
        in = cr + 1;
        if (in < end) {
            if (*in != '\n')
                *out++ = '\r';
            continue;
        }
        // The block ends in a CR: the next byte decides, and a LF taken
        // here takes the CR's place, so that a block never comes back empty.
        const int next = std::fgetc(file);
        *out++ = next == '\n' ? '\n' : '\r';
        if (next != EOF && next != '\n')
            std::ungetc(next, file);
    }
    return static_cast<size_t>(out - buffer);
}

} // namespace win32

#endif
