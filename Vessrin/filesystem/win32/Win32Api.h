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

// Set by the functions above when they fail (the few codes the backend
// tells apart), as on Windows.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
DWORD GetLastError();

#endif

// What the backend calls beside the Win32 functions, in both builds.
namespace win32 {
// Names as the system compares them: UTF-16 on Windows, the bytes elsewhere.
#ifdef _WIN32
using NameText = std::wstring;
#else
using NameText = std::string;
#endif

// A search's root (FileSystem::Root), as the functions below take it. Our
// layer holds it as posix::ConfinedRoot. On Windows it holds the root's full
// "\\?\" path, taken once as the system reads the root, to which every path
// below it is joined name by name: the system rewrites none of those names
// (it would drop a trailing dot or space) and limits no length.
#ifdef _WIN32
class Root {
public:
    explicit Root(const std::string& path);
    int error() const { return 0; } // only named here: nothing to fail
    // The path of `path`, a path the search built from the root, as the wide
    // functions open it; "" when it does not convert.
    std::wstring below(const std::string& path) const;

private:
    std::wstring given_;
    std::wstring full_; // ends in a backslash; "" when the root does not convert
};
#else
class Root {
public:
    explicit Root(const std::string& path);
    const posix::ConfinedRoot& directory() const { return directory_; }
    int error() const { return directory_.error(); }

private:
    posix::ConfinedRoot directory_;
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
// conversion. Given a root, a directory below it is listed only if no name on
// the way there is a link. Closed with FindClose.
HANDLE findFirst(const std::string& directory, WIN32_FIND_DATAA* findData, EntryName& name, const Root* root);
BOOL findNext(HANDLE search, WIN32_FIND_DATAA* findData, EntryName& name);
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
HANDLE openForScan(const std::string& path, const Root* root);
// Reads up to `size` next bytes of a file from openForScan into `buffer`
// with ReadFile, `got` of them; 0 at its end. On Windows a CR right before a
// LF is left out, as text mode would, but the file is read to its end, past
// any Ctrl-Z. False with the last error set when the read fails.
bool readForScan(HANDLE file, char* buffer, size_t size, size_t& got);
} // namespace win32
