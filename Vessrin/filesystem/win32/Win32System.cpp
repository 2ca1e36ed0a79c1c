// What the Windows backend adds to the system's own Win32 API: names and
// arguments through the wide entry points, converted exactly; listings and
// the scan's opens through "\\?\" paths; the scan's reads. Built for
// Windows only.

#ifdef _WIN32

#include "Win32Api.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

// No best fit: a fullwidth backslash never comes out as a separator.
DWORD noBestFit()
{
    return GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
}

// `wide` in the code page, the code page's default character for what it
// lacks: to be shown, never to be opened.
std::string shownInCodePage(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_ACP, noBestFit(), wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return "?";
    std::string shown(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, noBestFit(), wide, -1, &shown[0], size, nullptr, nullptr);
    shown.pop_back();
    return shown;
}

// `wide` in the code page of the narrow functions, when it converts exactly:
// the narrow functions then name the very same file or text with it.
bool toNarrowExactly(const wchar_t* wide, std::string& narrow)
{
    const DWORD flags = noBestFit();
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

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A name that holds what no Windows name may: joined into a path it would
// name another file, a stream of one, or a pattern. Wine lists Linux names
// that hold such characters as they are.
bool holdsForbiddenCharacter(const wchar_t* name)
{
    for (const wchar_t* c = name; *c != L'\0'; ++c)
        if (*c < 0x20 || std::wcschr(L"\\/:*?\"<>|", *c) != nullptr)
            return true;
    return false;
}

// `narrow` in UTF-16, when it is valid in the code page; "" otherwise.
std::wstring toWide(const std::string& narrow)
{
    if (narrow.empty() || narrow.size() > 0x7FFFFFFF)
        return L"";
    const int length = static_cast<int>(narrow.size());
    const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (size <= 0)
        return L"";
    std::wstring wide(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, &wide[0], size) != size)
        return L"";
    return wide;
}

std::wstring upperCase(const wchar_t* text)
{
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text, -1, nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0)
        return L"";
    std::wstring upper(static_cast<size_t>(size), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text, -1, &upper[0], size, nullptr, nullptr, 0);
    upper.pop_back();
    return upper;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The full "\\?\" form of `path` as the system reads it (relative to the
// working directory, "." and ".." resolved), which no later call rewrites;
// a "\\?\" path as it stands. "" when there is none.
std::wstring fullLongPath(const std::wstring& path)
{
    if (path.empty() || startsWith(path, L"\\\\?\\"))
        return path;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length == 0)
            return L"";
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (startsWith(full, L"\\\\.\\"))
        return L"\\\\?\\" + full.substr(4);
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The full form of a directory, ending in a backslash.
std::wstring fullDirectory(std::wstring directory)
{
    if (directory.empty())
        return L"";
    if (!isSeparator(directory.back()))
        directory += L'\\';
    directory = fullLongPath(directory);
    if (!directory.empty() && directory.back() != L'\\')
        directory += L'\\';
    return directory;
}

// The path the wide functions open for `path`: below the root, joined to the
// root's full path name by name; any other path as the system reads it.
std::wstring longPath(const std::string& path, const win32::Root* root, bool directory)
{
    std::wstring wide = root == nullptr ? L"" : root->below(path);
    if (wide.empty())
        wide = directory ? fullDirectory(toWide(path)) : fullLongPath(toWide(path));
    else if (directory && wide.back() != L'\\')
        wide += L'\\';
    return wide;
}

// The narrow record of a wide one, and its name as the backend takes it.
void describe(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& narrow, win32::EntryName& name)
{
    narrow = WIN32_FIND_DATAA();
    narrow.dwFileAttributes = wide.dwFileAttributes;
    narrow.ftCreationTime = wide.ftCreationTime;
    narrow.ftLastAccessTime = wide.ftLastAccessTime;
    narrow.ftLastWriteTime = wide.ftLastWriteTime;
    narrow.nFileSizeHigh = wide.nFileSizeHigh;
    narrow.nFileSizeLow = wide.nFileSizeLow;
    narrow.dwReserved0 = wide.dwReserved0;
    narrow.dwReserved1 = wide.dwReserved1;
    const bool forbidden = holdsForbiddenCharacter(wide.cFileName);
    name.reachable = !forbidden && toNarrowExactly(wide.cFileName, name.narrow);
    name.outsideCodePage = !forbidden && !name.reachable;
    if (!name.reachable)
        name.narrow = name.outsideCodePage ? shownInCodePage(wide.cFileName) : "";
    // The record holds what fits; the name itself has no limit.
    else if (name.narrow.size() < sizeof narrow.cFileName)
        std::memcpy(narrow.cFileName, name.narrow.c_str(), name.narrow.size() + 1);
    name.folded = upperCase(wide.cFileName);
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (with the superscript
// digits too) name a device in every directory, whatever extension follows
// ("nul.txt") and with spaces before it.
bool isDeviceName(const std::wstring& path)
{
    const auto separator = path.find_last_of(L"\\/:");
    std::wstring name = path.substr(separator == std::wstring::npos ? 0 : separator + 1);
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ')
        name.pop_back();
    for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" || name == L"CONOUT$")
        return true;
    if (name.size() != 4 || (name.compare(0, 3, L"COM") != 0 && name.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t digit = name[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// ERROR_SUCCESS when `file` is a file on disk, with its attributes and
// reparse tag in `tag` when asked for; ERROR_NOT_SUPPORTED when it is
// anything else, which is never read and no failure to report; the error of
// a query that failed (handles, memory), which must not pass for a file
// that is never read.
DWORD isPlainFile(HANDLE file, FILE_ATTRIBUTE_TAG_INFO* tag)
{
    SetLastError(ERROR_SUCCESS);
    if (GetFileType(file) != FILE_TYPE_DISK)
        return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_NOT_SUPPORTED;
    if (tag == nullptr)
        return ERROR_SUCCESS;
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, tag, sizeof *tag))
        return GetLastError();
    return (tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS;
}

HANDLE openForReading(const std::wstring& path, DWORD flags)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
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

Root::Root(const std::string& path) : given_(toWide(path)), full_(fullDirectory(given_)) {}

std::wstring Root::below(const std::string& path) const
{
    const std::wstring wide = toWide(path);
    if (full_.empty() || wide.compare(0, given_.size(), given_) != 0)
        return L"";
    size_t at = given_.size();
    if (at < wide.size() && !isSeparator(wide[at]) && !isSeparator(given_.back()))
        return L"";
    while (at < wide.size() && isSeparator(wide[at]))
        ++at;
    std::wstring result = full_;
    for (; at < wide.size(); ++at)
        result += isSeparator(wide[at]) ? L'\\' : wide[at];
    return result;
}

HANDLE findFirst(const std::string& directory, WIN32_FIND_DATAA* findData, EntryName& name, const Root* root)
{
    std::wstring spec = longPath(directory, root, true);
    if (spec.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    spec += L'*';
    WIN32_FIND_DATAW wide;
    // No short names: the patterns select by the long name alone.
    const HANDLE search = FindFirstFileExW(spec.c_str(), FindExInfoBasic, &wide, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE)
        describe(wide, *findData, name);
    return search;
}

BOOL findNext(HANDLE search, WIN32_FIND_DATAA* findData, EntryName& name)
{
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(search, &wide))
        return FALSE;
    describe(wide, *findData, name);
    return TRUE;
}

NameText foldedPattern(const std::string& pattern)
{
    const std::wstring wide = toWide(pattern);
    return wide.empty() ? L"" : upperCase(wide.c_str());
}

bool endsInSeparator(const std::string& path)
{
    if (path.empty() || (path.back() != '\\' && path.back() != '/'))
        return false;
    static const bool doubleByte = [] {
        CPINFO info;
        return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 2;
    }();
    if (!doubleByte)
        return true;
    size_t last = 0;
    for (size_t at = 0; at < path.size(); at += IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(path[at])) ? 2 : 1)
        last = at;
    return last == path.size() - 1;
}

std::string streamPath(const std::string& path)
{
    return path;
}

HANDLE openForScan(const std::string& path, const Root* root)
{
    const std::wstring wide = longPath(path, root, false);
    if (wide.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A device is never opened, and no failure to report.
    if (isDeviceName(wide)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // The link itself, not what it leads to: a file replaced by a link or a
    // junction since the listing is not read through it.
    HANDLE file = openForReading(wide, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    DWORD failure = isPlainFile(file, &tag);
    if (failure == ERROR_SUCCESS && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Not a link: a file whose data a file-system filter provides
        // (deduplicated, in the cloud), opened as usual.
        failure = IsReparseTagNameSurrogate(tag.ReparseTag) ? ERROR_CANT_RESOLVE_FILENAME : ERROR_SUCCESS;
        if (failure == ERROR_SUCCESS) {
            CloseHandle(file);
            file = openForReading(wide, 0);
            if (file == INVALID_HANDLE_VALUE)
                return file;
            failure = isPlainFile(file, nullptr);
        }
    }
    if (failure != ERROR_SUCCESS) {
        CloseHandle(file);
        SetLastError(failure);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool readForScan(HANDLE file, char* buffer, size_t size, size_t& got)
{
    got = 0;
    DWORD read = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &read, nullptr))
        return false;
    auto* out = static_cast<char*>(std::memchr(buffer, '\r', read));
    if (out == nullptr) {
        got = read;
        return true;
    }
    const char* const end = buffer + read;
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
        // Any other byte is read again with the next block.
        char next = 0;
        DWORD one = 0;
        if (!ReadFile(file, &next, 1, &one, nullptr))
            return false;
        *out++ = one == 1 && next == '\n' ? '\n' : '\r';
        LARGE_INTEGER back;
        back.QuadPart = -1;
        if (one == 1 && next != '\n' && !SetFilePointerEx(file, back, nullptr, FILE_CURRENT))
            return false;
    }
    got = static_cast<size_t>(out - buffer);
    return true;
}

} // namespace win32

#endif
