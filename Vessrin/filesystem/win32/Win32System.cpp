// What the Windows backend adds to the system's own Win32 API: names and
// arguments through the wide entry points, converted exactly; listings and
// the scan's opens through "\\?\" paths; the scan's reads. Built for
// Windows only.

#ifdef _WIN32

#include "ErrorMap.h"
#include "Win32Api.h"

#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Listing a directory by its handle: the Win32 API has no such call, nor
// an open relative to a handle (NtCreateFile, which winternl.h declares).
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine,
                                               PVOID apcContext, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                               ULONG length, FILE_INFORMATION_CLASS fileInformationClass,
                                               BOOLEAN returnSingleEntry, PUNICODE_STRING fileName,
                                               BOOLEAN restartScan);

namespace {

// The few NTSTATUS values the listing and the root tell apart.
constexpr NTSTATUS noMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS noSuchFile = static_cast<NTSTATUS>(0xC000000FL);
// How a file system says it takes no relative open.
constexpr NTSTATUS relativeOpenRefusals[] = {
    static_cast<NTSTATUS>(0xC0000002L), // not implemented
    static_cast<NTSTATUS>(0xC000000DL), // invalid parameter
    static_cast<NTSTATUS>(0xC0000010L), // invalid device request
    static_cast<NTSTATUS>(0xC0000033L), // object name invalid
    static_cast<NTSTATUS>(0xC000003BL), // object path syntax bad
    static_cast<NTSTATUS>(0xC00000BBL), // not supported
};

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

// The full "\\?\" form of a search's root, ending in a backslash: as the
// system reads the root, so that "h " and "h. " name "h", except that a
// drive alone ("Z:") is that drive's root, as the paths joined to it read.
std::wstring fullRoot(const std::wstring& root)
{
    const bool driveAlone = root.size() == 2 && root[1] == L':';
    std::wstring full = fullLongPath(driveAlone ? root + L'\\' : root);
    if (!full.empty() && full.back() != L'\\')
        full += L'\\';
    return full;
}

// The root's full path as CreateFileW opens it: without the last backslash,
// which would make a file's name invalid, but on a drive's root or a share's.
std::wstring rootOpeningName(const std::wstring& full)
{
    static const std::wstring unc = L"\\\\?\\UNC\\";
    const std::wstring bare = full.substr(0, full.size() - 1);
    const bool shareRoot = startsWith(bare, unc.c_str()) && bare.find(L'\\', unc.size()) != std::wstring::npos &&
                           bare.find(L'\\', bare.find(L'\\', unc.size()) + 1) == std::wstring::npos;
    return bare.empty() || bare.back() == L':' || shareRoot ? full : bare;
}

// The NT form of a "\\?\" path, as NtCreateFile opens it whole.
std::wstring ntPath(const std::wstring& longPath)
{
    return L"\\??\\" + longPath.substr(4);
}

// Opens `name` with NtCreateFile, sharing everything: relative to
// `directory` when it is given, else `name` is an NT path. The status
// when it fails.
NTSTATUS ntOpen(HANDLE directory, const std::wstring& name, ACCESS_MASK access, ULONG options, HANDLE& opened)
{
    opened = INVALID_HANDLE_VALUE;
    if (name.size() * sizeof(wchar_t) > 0xFFFE)
        return static_cast<NTSTATUS>(0xC0000106L); // name too long
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = nullptr;
    const NTSTATUS result = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr, 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result >= 0)
        opened = handle;
    return result;
}

// ntOpen, INVALID_HANDLE_VALUE with the last error set when it fails.
HANDLE openedOrFailed(HANDLE directory, const std::wstring& name, ACCESS_MASK access, ULONG options)
{
    HANDLE opened;
    const NTSTATUS status = ntOpen(directory, name, access, options, opened);
    if (status < 0)
        SetLastError(RtlNtStatusToDosError(status));
    return opened;
}

// Opens `path` as ntOpen does: below the root, its last name relative to
// the directory held since its listing, else its names relative to the
// root's handle, or joined to the root's full path; any other path whole,
// as the system reads it. INVALID_HANDLE_VALUE with the last error set
// when it fails.
HANDLE openPath(const std::string& path, const win32::Root* root, bool directory, ACCESS_MASK access, ULONG options)
{
    std::wstring names;
    if (root == nullptr || !root->below(path, names)) {
        const std::wstring full = directory ? fullDirectory(toWide(path)) : fullLongPath(toWide(path));
        if (full.empty()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return openedOrFailed(nullptr, ntPath(full), access, options);
    }
    if (root->win32Error() != 0) {
        SetLastError(root->win32Error());
        return INVALID_HANDLE_VALUE;
    }
    if (root->relativeTo() == nullptr)
        return openedOrFailed(nullptr, ntPath(root->full() + names), access, options);
    const size_t cut = names.rfind(L'\\');
    if (cut == std::wstring::npos)
        return openedOrFailed(root->relativeTo(), names, access, options);
    const win32::HeldDirectories<std::wstring, HANDLE>::Open from(root->listed(), names.substr(0, cut));
    if (from.taken())
        return openedOrFailed(from.directory(), names.substr(cut + 1), access, options);
    return openedOrFailed(root->relativeTo(), names, access, options);
}

void closeHandle(HANDLE handle)
{
    CloseHandle(handle);
}

// A few of the handles a process may hold, and under Wine, which gives
// each a descriptor, well within the descriptors it takes.
constexpr size_t mostListedHeld = 4096;

// One listing of a directory's handle, read a buffer at a time.
struct Listing {
    static constexpr size_t size = 64 * 1024;
    HANDLE directory = INVALID_HANDLE_VALUE;
    // Below a root, relative to its handle: the root and the names the
    // directory was listed as, under which it may stay held.
    const win32::Root* root = nullptr;
    std::wstring names;
    std::unique_ptr<char[]> buffer{new char[size]};
    size_t next = 0; // where the next entry of the buffer begins
    size_t end = 0;  // bytes of the buffer filled
    bool started = false;
    ~Listing()
    {
        if (directory != INVALID_HANDLE_VALUE)
            CloseHandle(directory);
    }
};

// The next entry of `listing`, or null at its end (the last error then says
// whether it failed: ERROR_NO_MORE_FILES when not).
const FILE_FULL_DIR_INFORMATION* nextEntry(Listing& listing)
{
    if (listing.next >= listing.end) {
        IO_STATUS_BLOCK status;
        const NTSTATUS result =
            NtQueryDirectoryFile(listing.directory, nullptr, nullptr, nullptr, &status, listing.buffer.get(),
                                 static_cast<ULONG>(Listing::size), FileFullDirectoryInformation, FALSE, nullptr,
                                 listing.started ? FALSE : TRUE);
        listing.started = true;
        if (result == noMoreFiles || result == noSuchFile || (result >= 0 && status.Information == 0)) {
            SetLastError(ERROR_NO_MORE_FILES);
            return nullptr;
        }
        if (result < 0) {
            SetLastError(RtlNtStatusToDosError(result));
            return nullptr;
        }
        listing.next = 0;
        listing.end = status.Information;
    }
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(listing.buffer.get() + listing.next);
    listing.next = entry->NextEntryOffset == 0 ? listing.end : listing.next + entry->NextEntryOffset;
    return entry;
}

FILETIME fileTimeOf(const LARGE_INTEGER& time)
{
    FILETIME result;
    result.dwLowDateTime = time.LowPart;
    result.dwHighDateTime = static_cast<DWORD>(time.HighPart);
    return result;
}

// The find-data record of a listed entry, as the find functions fill it
// (a reparse point's tag where they keep it), and its name as the backend
// takes it.
void describe(const FILE_FULL_DIR_INFORMATION& entry, WIN32_FIND_DATAA& narrow, win32::EntryName& name)
{
    narrow = WIN32_FIND_DATAA();
    narrow.dwFileAttributes = entry.FileAttributes;
    narrow.ftCreationTime = fileTimeOf(entry.CreationTime);
    narrow.ftLastAccessTime = fileTimeOf(entry.LastAccessTime);
    narrow.ftLastWriteTime = fileTimeOf(entry.LastWriteTime);
    narrow.nFileSizeHigh = static_cast<DWORD>(entry.EndOfFile.HighPart);
    narrow.nFileSizeLow = entry.EndOfFile.LowPart;
    if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        narrow.dwReserved0 = entry.EaSize;
    const std::wstring wide(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
    const bool forbidden = wide.find(L'\0') != std::wstring::npos || holdsForbiddenCharacter(wide.c_str());
    name.reachable = !forbidden && toNarrowExactly(wide.c_str(), name.narrow);
    name.outsideCodePage = !forbidden && !name.reachable;
    if (!name.reachable)
        name.narrow = name.outsideCodePage ? shownInCodePage(wide.c_str()) : "";
    // The record holds what fits; the name itself has no limit.
    else if (name.narrow.size() < sizeof narrow.cFileName)
        std::memcpy(narrow.cFileName, name.narrow.c_str(), name.narrow.size() + 1);
    name.folded = upperCase(wide.c_str());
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

// The scan's open: for reading, one pass from the start.
HANDLE openForReading(const std::string& path, const win32::Root* root, ULONG options)
{
    return openPath(path, root, false, GENERIC_READ, FILE_SEQUENTIAL_ONLY | options);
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

Root::Root(const std::string& path)
    : given_(toWide(path)),
      full_(fullRoot(given_)),
      handle_(INVALID_HANDLE_VALUE),
      relative_(true),
      error_(0),
      listed_(closeHandle, mostListedHeld)
{
    if (path.empty())
        error_ = ERROR_PATH_NOT_FOUND;
    else if (given_.empty())
        error_ = ERROR_NO_UNICODE_TRANSLATION;
    // A NUL would end the name the system reads there.
    else if (full_.empty() || given_.find(L'\0') != std::wstring::npos)
        error_ = ERROR_INVALID_NAME;
    if (error_ != 0)
        return;
    const std::wstring name = rootOpeningName(full_);
    const auto open = [&name](DWORD share) {
        return CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    handle_ = open(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (handle_ == INVALID_HANDLE_VALUE) {
        error_ = GetLastError();
        return;
    }
    FILE_ATTRIBUTE_TAG_INFO kind{};
    if (!GetFileInformationByHandleEx(handle_, FileAttributeTagInfo, &kind, sizeof kind)) {
        error_ = GetLastError();
        return;
    }
    if ((kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error_ = ERROR_DIRECTORY;
        return;
    }
    HANDLE probe;
    const NTSTATUS status = ntOpen(handle_, L"", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, probe);
    if (status >= 0) {
        CloseHandle(probe);
        return;
    }
    if (std::find(std::begin(relativeOpenRefusals), std::end(relativeOpenRefusals), status) ==
        std::end(relativeOpenRefusals))
        return; // listing the root will say why
    // No relative opens here: the root is held so that it cannot be renamed
    // or replaced while the search opens the paths below it whole.
    relative_ = false;
    CloseHandle(handle_);
    handle_ = open(FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle_ == INVALID_HANDLE_VALUE)
        error_ = GetLastError();
}

Root::~Root()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
}

int Root::error() const
{
    return error_ == 0 ? 0 : errnoOf(error_);
}

bool Root::below(const std::string& path, std::wstring& names) const
{
    const std::wstring wide = toWide(path);
    if (given_.empty() || wide.compare(0, given_.size(), given_) != 0)
        return false;
    size_t at = given_.size();
    if (at < wide.size() && !isSeparator(wide[at]) && !isSeparator(given_.back()))
        return false;
    while (at < wide.size() && isSeparator(wide[at]))
        ++at;
    names.clear();
    for (; at < wide.size(); ++at)
        names += isSeparator(wide[at]) ? L'\\' : wide[at];
    return true;
}

HANDLE findFirst(const std::string& directory, WIN32_FIND_DATAA* findData, EntryName& name, const Root* root)
{
    auto listing = std::make_unique<Listing>();
    listing->directory =
        openPath(directory, root, true, FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
    if (listing->directory == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    // The root itself is held already.
    if (root != nullptr && root->relativeTo() != nullptr && root->below(directory, listing->names) &&
        !listing->names.empty())
        listing->root = root;
    const FILE_FULL_DIR_INFORMATION* entry = nextEntry(*listing);
    if (entry == nullptr)
        return INVALID_HANDLE_VALUE;
    describe(*entry, *findData, name);
    // The caller owns the listing until findClose.
    return listing.release();
}

BOOL findNext(HANDLE search, WIN32_FIND_DATAA* findData, EntryName& name)
{
    const FILE_FULL_DIR_INFORMATION* entry = nextEntry(*static_cast<Listing*>(search));
    if (entry == nullptr)
        return FALSE;
    describe(*entry, *findData, name);
    return TRUE;
}

void findClose(HANDLE search)
{
    delete static_cast<Listing*>(search);
}

void findCloseKeeping(HANDLE search, size_t opens)
{
    const std::unique_ptr<Listing> listing(static_cast<Listing*>(search));
    if (listing->root == nullptr)
        return;
    listing->root->listed().hold(listing->names, listing->directory, opens);
    listing->directory = INVALID_HANDLE_VALUE;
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
    // A device is never opened, and no failure to report.
    if (isDeviceName(toWide(path))) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // The link itself, not what it leads to: a file replaced by a link or a
    // junction since the listing is not read through it.
    HANDLE file = openForReading(path, root, FILE_OPEN_REPARSE_POINT);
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
            file = openForReading(path, root, 0);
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
