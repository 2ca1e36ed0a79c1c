#pragma once

// The narrow part of the Win32 file API that the Windows backend of the
// file-system layer calls. On Windows this is the system's own header; on
// any other system it is our small emulation over POSIX (Win32Api.cpp), so
// that the Windows build is built and tested on every machine.
//
// The emulation accepts "\" and "/" as separators, applies the find
// functions' wildcard rules (Wildcard.h), reports "." and "..", maps the
// POSIX kinds, permission bits and times onto attribute bits and FILETIMEs,
// reports a symbolic link with FILE_ATTRIBUTE_REPARSE_POINT (and the
// directory bit when it leads to a directory), and reports no entry that is
// neither a regular file nor a directory. Paths it hands back use "\"; a
// call that fails sets the last error.

#include <cstdio>
#include <string>

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <vector>

namespace win32 {
// The program's arguments from the wide command line, each converted to the
// code page exactly (no best-fit look-alike, no "?" for what the code page
// lacks), after `programName`; false with the index of the first argument
// that does not convert.
bool narrowArguments(const char* programName, std::vector<std::string>& arguments, size_t& refused);
} // namespace win32

#else

#include "posix/ConfinedRoot.h"

#include <cstdint>

using BOOL = int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using CHAR = char;
using HANDLE = void*;
using LPSTR = char*;
using LPCSTR = const char*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAX_PATH = 260;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

// The reparse tag a find-data record carries in dwReserved0 for a link.
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;

// 100-nanosecond intervals since 1 January 1601, universal time.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};

// A search over one directory: the entries whose names the last component
// of `fileName` selects. INVALID_HANDLE_VALUE when none does or the
// directory cannot be read.
HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* findData);
BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* findData);
BOOL FindClose(HANDLE findFile);

// A file handle of our layer is its descriptor.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL CloseHandle(HANDLE object);

DWORD GetFileAttributesA(LPCSTR fileName);
// The buffer functions return the length without the NUL, or, when the text
// does not fit, the buffer size it needs (NUL included); 0 on failure.
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR pathName);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL RemoveDirectoryA(LPCSTR pathName);
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
BOOL DeleteFileA(LPCSTR fileName);

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2);

// Set by the functions above when they fail, as on Windows (the codes
// ErrorMap.h names).
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_SECTOR_NOT_FOUND = 27;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_NETWORK_ACCESS_DENIED = 65;
constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_CANT_ACCESS_FILE = 1920;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
DWORD GetLastError();

#endif

#include "HeldDirectories.h"

// What the backend calls beside the Win32 functions, in both builds.
namespace win32 {
// Names as the system compares them: UTF-16 on Windows, the bytes elsewhere.
#ifdef _WIN32
using NameText = std::wstring;
#else
using NameText = std::string;
#endif

// A search's root (FileSystem::Root), as the functions below take it,
// held open for the whole search: whatever is renamed or moved in under its
// name meanwhile, what lies below it is reached from what it held, and what
// a listing selected from the directory listed (HeldDirectories.h). A root
// not written as "\\?\..." is taken as the system reads it (relative to
// the working directory, the spaces and dots that end its last name
// dropped); a "\\?\" root as it stands. Our layer holds it as
// posix::ConfinedRoot. On Windows it holds a handle, to which every path
// below it is opened relative, name by name as listed, or from the
// directory held since its listing (the system rewrites none of those names
// and limits no length); where the file system refuses
// relative opens, the handle does not share deletion, so that the root
// cannot be renamed while it is held, and the paths below are opened whole
// from its full path.
#ifdef _WIN32
class Root {
public:
    explicit Root(const std::string& path);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    // Why the root cannot be held: an errno value, or 0.
    int error() const;
    // The Win32 error of the same, or 0.
    DWORD win32Error() const { return error_; }
    // The handle that the names below are opened relative to, or null when
    // the file system refuses relative opens; then `full()` is the
    // "\\?\" path, ending in a backslash, that they are joined to.
    HANDLE relativeTo() const { return relative_ ? handle_ : nullptr; }
    const std::wstring& full() const { return full_; }
    // The names below the root of `path`, a path the search built from the
    // root, joined by backslashes ("" for the root itself); false when
    // `path` does not begin with the root.
    bool below(const std::string& path, std::wstring& names) const;
    // The directories below it held since their listing, by those names.
    HeldDirectories<std::wstring, HANDLE>& listed() const { return listed_; }

private:
    std::wstring given_;
    std::wstring full_;
    HANDLE handle_;
    bool relative_;
    DWORD error_;
    mutable HeldDirectories<std::wstring, HANDLE> listed_;
};
#else
class Root {
public:
    explicit Root(const std::string& path);
    int error() const { return directory_.error(); }
    // Opens `path`, a path the search built from the root, with the open
    // flags `flags`, as the root's directory opens what lies below it; a
    // name in a directory held since its listing from that directory, not
    // as a link. -1 and errno when it fails.
    int open(const std::string& path, int flags) const;
    // The names below the root of `path`, joined by "/" ("" for the root
    // itself); false when `path` does not begin with the root.
    bool below(const std::string& path, std::string& names) const;
    // The directories below it held since their listing, by those names.
    HeldDirectories<std::string, int>& listed() const { return listed_; }

private:
    std::string given_;
    std::string read_; // the root as read, in POSIX form
    posix::ConfinedRoot directory_;
    mutable HeldDirectories<std::string, int> listed_;
};
#endif

// One entry's name as the backend lists it.
struct EntryName {
    // The name in the code page, exactly as the narrow functions open it, at
    // any length; for a name outside the code page, as near as it shows it.
    std::string narrow;
    // The name in upper case, as the patterns select it.
    NameText folded;
    // False for a name no path can reach: one that does not convert exactly
    // to the code page (a best-fit look-alike such as a fullwidth backslash
    // would become a separator, a character the code page lacks a "?"), or
    // one that holds a separator, a wildcard or another character no Windows
    // name may hold, when `narrow` is "".
    bool reachable = false;
    // The first kind of those: a file or directory that is there, which the
    // search cannot read, and says so.
    bool outsideCodePage = false;
};

// Lists every entry of the directory `directory`, "." and ".." as the
// system reports them, each name checked as the system gives it, before any
// conversion. Given a root, a directory below it is opened from the root as
// the root says, and in our layer only if no name on the way there is a
// link. INVALID_HANDLE_VALUE with the last error set when it cannot be
// listed, ERROR_NO_MORE_FILES when it holds no entry at all. Closed with
// findClose.
HANDLE findFirst(const std::string& directory, WIN32_FIND_DATAA* findData, EntryName& name, const Root* root);
BOOL findNext(HANDLE search, WIN32_FIND_DATAA* findData, EntryName& name);
void findClose(HANDLE search);
// Closes `search` as findClose does; a directory below the root stays held
// for the `opens` opens to come from it, one for each file and directory
// taken from its listing.
void findCloseKeeping(HANDLE search, size_t opens);
// A file-name pattern folded as EntryName::folded is.
NameText foldedPattern(const std::string& pattern);
// Whether `path` ends in a separator, judged by characters: in a double-byte
// code page the second byte of a character may be a backslash's.
bool endsInSeparator(const std::string& path);
// The path the C++ streams must open for `path` (our layer turns every "\"
// into "/", as the functions above read it).
std::string streamPath(const std::string& path);
// The file at `path` opened for the scan, or INVALID_HANDLE_VALUE with the
// last error set; closed with CloseHandle. Invalid as well for what is not a
// plain file on disk once open: a pipe, a device (on Windows the reserved
// names, such as "aux.txt", are not even opened), a link put there after the
// listing (in our layer, given a root, a link anywhere below it on the way);
// any of these could stall a scan, never end it or read outside the tree.
// Given a root, the file is opened from the root as the root says.
HANDLE openForScan(const std::string& path, const Root* root);
// Reads up to `size` next bytes of a file from openForScan into `buffer`
// with ReadFile, `got` of them; 0 at its end. On Windows a CR right before a
// LF is left out, as text mode would, but the file is read to its end, past
// any Ctrl-Z. False with the last error set when the read fails.
bool readForScan(HANDLE file, char* buffer, size_t size, size_t& got);
} // namespace win32
