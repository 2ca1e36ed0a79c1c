// The Win32 file functions that the Windows backend calls, over POSIX, for
// the Windows build on systems other than Windows.

#include "win32/Win32Api.h"
#include "AsciiCase.h"
#include "win32/ErrorMap.h"
#include "win32/Wildcard.h"

#include "posix/FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// GetLastError's: a plain word, which no thread has to destroy.
thread_local DWORD lastError = 0;

void failWith(int error)
{
    lastError = win32::win32ErrorOf(error);
}

std::string posixPath(const char* path)
{
    std::string result(path);
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The find functions compare names with the case of letters folded; the
// names here are bytes, whose letters are ASCII's.
std::string upperCase(std::string text)
{
    for (char& c : text)
        c = vessrin::detail::asciiUpper(c);
    return text;
}

bool wildcardMatch(const char* name, const std::string& foldedPattern)
{
    return win32::wildcardMatch(upperCase(name), foldedPattern);
}

constexpr std::int64_t ticksPerSecond = 10000000;
// Seconds from 1 January 1601 to 1 January 1970.
constexpr std::int64_t epochDifference = 11644473600;

FILETIME toFileTime(const timespec& t)
{
    const auto ticks = static_cast<std::uint64_t>(
        (static_cast<std::int64_t>(t.tv_sec) + epochDifference) * ticksPerSecond + t.tv_nsec / 100);
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::uint64_t ticksOf(const FILETIME& t)
{
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME fromTicks(std::uint64_t ticks)
{
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

DWORD attributesOf(const char* name, const struct stat& st)
{
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (name[0] == '.' && !posix::isDotOrDotDot(name))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// The find-data record of the entry `name` at `path`, relative to the open
// directory `directoryFd`; false for what the find functions never report: a
// missing entry, or one that is neither a regular file nor a directory, nor a
// link to one.
bool describe(int directoryFd, const char* path, const char* name, WIN32_FIND_DATAA& data)
{
    struct stat st;
    if (fstatat(directoryFd, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    data = WIN32_FIND_DATAA();
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (fstatat(directoryFd, path, &target, 0) != 0 || !(S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)))
            return false;
        data.dwFileAttributes = (attributesOf(name, target) & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
        data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
        st.st_size = 0; // a link holds no data of its own
    } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        data.dwFileAttributes = attributesOf(name, st);
        if (S_ISDIR(st.st_mode))
            st.st_size = 0;
    } else {
        return false;
    }
    // POSIX keeps no creation time: the last status change stands in for it.
    data.ftCreationTime = toFileTime(st.st_ctim);
    data.ftLastAccessTime = toFileTime(st.st_atim);
    data.ftLastWriteTime = toFileTime(st.st_mtim);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    std::strncpy(data.cFileName, name, sizeof data.cFileName - 1);
    return true;
}

// One search: every record it reports, read when the search opens.
struct FindRecords {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
    // Below a root: the root, the names the directory was listed as, and the
    // directory, held until the search is closed.
    const win32::Root* root = nullptr;
    std::string names;
    int directory = -1;
    FindRecords() = default;
    FindRecords(const FindRecords&) = delete;
    FindRecords& operator=(const FindRecords&) = delete;
    ~FindRecords()
    {
        if (directory >= 0)
            close(directory);
    }
};

BOOL nextEntry(FindRecords& search, WIN32_FIND_DATAA* findData)
{
    if (search.next >= search.entries.size())
        return FALSE;
    *findData = search.entries[search.next++];
    return TRUE;
}

// Calls GetCurrentDirectoryA's and GetFullPathNameA's way of answering.
DWORD answer(const std::string& text, DWORD bufferLength, LPSTR buffer)
{
    if (text.size() >= bufferLength)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

std::string workingDirectory()
{
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string withBackslashes(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

constexpr int listingFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A search over the entries of the directory open as `fd` (which it
// takes) that `pattern` selects; the directory stays open beside them when
// `keep`. Names holding a backslash are kept only when `withBackslashes`:
// no Windows name can hold one, and joined into a path it would name other
// files.
HANDLE openSearch(int fd, const std::string& pattern, WIN32_FIND_DATAA* findData, bool withBackslashes, bool keep)
{
    posix::Descriptor owned(fd);
    if (pattern.empty())
        return INVALID_HANDLE_VALUE;
    const std::string folded = upperCase(pattern);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(owned.isOpen() ? fdopendir(owned.get()) : nullptr, closedir);
    if (!dir) {
        failWith(errno);
        return INVALID_HANDLE_VALUE;
    }
    owned.release(); // the stream closes it
    auto search = std::make_unique<FindRecords>();
    if (keep) {
        search->directory = fcntl(dirfd(dir.get()), F_DUPFD_CLOEXEC, 0);
        if (search->directory < 0) {
            failWith(errno);
            return INVALID_HANDLE_VALUE;
        }
    }
    WIN32_FIND_DATAA data;
    // "." and ".." come first, as the find functions give them.
    for (const char* dot : {".", ".."})
        if (wildcardMatch(dot, folded) && describe(dirfd(dir.get()), dot, dot, data))
            search->entries.push_back(data);
    while (const dirent* entry = readdir(dir.get()))
        if (!posix::isDotOrDotDot(entry->d_name) && (withBackslashes || std::strchr(entry->d_name, '\\') == nullptr) &&
            wildcardMatch(entry->d_name, folded) && describe(dirfd(dir.get()), entry->d_name, entry->d_name, data))
            search->entries.push_back(data);
    if (search->entries.empty()) {
        failWith(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    nextEntry(*search, findData);
    // The caller owns the search until FindClose.
    return search.release();
}

void nameEntry(const WIN32_FIND_DATAA& data, win32::EntryName& name)
{
    name.narrow = data.cFileName;
    name.folded = upperCase(name.narrow);
    // A Linux name may hold what no Windows name can.
    name.reachable = name.narrow.find_first_of("\\*?") == std::string::npos;
    name.outsideCodePage = false; // the bytes are the name
    if (!name.reachable)
        name.narrow.clear();
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

int descriptorOf(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// The root as the system reads it, the working directory aside: a
// "\\?\" root as it stands; any other without the spaces and dots that end
// its last name, so that "h " and "h. " name "h".
std::string rootAsRead(const std::string& root)
{
    static const std::string verbatim = "\\\\?\\";
    if (root.compare(0, verbatim.size(), verbatim) == 0)
        return root.substr(verbatim.size());
    const auto separator = root.find_last_of("\\/");
    const size_t name = separator == std::string::npos ? 0 : separator + 1;
    if (root.compare(name, std::string::npos, ".") == 0 || root.compare(name, std::string::npos, "..") == 0)
        return root;
    size_t end = root.size();
    while (end > name && (root[end - 1] == ' ' || root[end - 1] == '.'))
        --end;
    // Nothing left of the name: the directory it is in.
    return end == 0 && !root.empty() ? "." : root.substr(0, end);
}

void closeDescriptor(int fd)
{
    close(fd);
}

// A quarter of the descriptors the process may hold: the rest stay for the
// scan's files and the listings.
size_t mostListedHeld()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return static_cast<size_t>(limit.rlim_cur / 4);
}

} // namespace

namespace win32 {
Root::Root(const std::string& path)
    : given_(path),
      read_(posixPath(rootAsRead(path).c_str())),
      directory_(read_),
      listed_(closeDescriptor, mostListedHeld())
{
}

bool Root::below(const std::string& path, std::string& names) const
{
    if (given_.empty() || path.compare(0, given_.size(), given_) != 0 ||
        (path.size() > given_.size() && !isSeparator(path[given_.size()]) && !isSeparator(given_.back())))
        return false;
    names = posixPath(path.c_str() + given_.size());
    const size_t first = names.find_first_not_of('/');
    names.erase(0, first == std::string::npos ? names.size() : first);
    return true;
}

int Root::open(const std::string& path, int flags) const
{
    std::string names;
    if (!below(path, names))
        return directory_.open(posixPath(path.c_str()), flags);
    const size_t cut = names.rfind('/');
    if (cut != std::string::npos) {
        const HeldDirectories<std::string, int>::Open from(listed_, names.substr(0, cut));
        if (from.taken())
            return openat(from.directory(), names.c_str() + cut + 1, flags | O_NOFOLLOW);
    }
    return directory_.open(read_ + posixPath(path.c_str() + given_.size()), flags);
}

HANDLE findFirst(const std::string& directory, WIN32_FIND_DATAA* findData, EntryName& name, const Root* root)
{
    std::string names;
    const bool below = root != nullptr && root->below(directory, names) && !names.empty();
    const int fd = root == nullptr ? open(posixPath(directory.c_str()).c_str(), listingFlags)
                                   : root->open(directory, listingFlags);
    const HANDLE search = openSearch(fd, "*", findData, true, below);
    if (search == INVALID_HANDLE_VALUE)
        return search;
    auto& records = *static_cast<FindRecords*>(search);
    if (below) {
        records.root = root;
        records.names = names;
    }
    nameEntry(*findData, name);
    return search;
}

BOOL findNext(HANDLE search, WIN32_FIND_DATAA* findData, EntryName& name)
{
    if (!FindNextFileA(search, findData))
        return FALSE;
    nameEntry(*findData, name);
    return TRUE;
}

void findClose(HANDLE search)
{
    FindClose(search);
}

void findCloseKeeping(HANDLE search, size_t opens)
{
    const std::unique_ptr<FindRecords> records(static_cast<FindRecords*>(search));
    if (records->root == nullptr)
        return;
    records->root->listed().hold(records->names, records->directory, opens);
    records->directory = -1;
}

NameText foldedPattern(const std::string& pattern)
{
    return upperCase(pattern);
}

bool endsInSeparator(const std::string& path)
{
    return !path.empty() && isSeparator(path.back());
}

std::string streamPath(const std::string& path)
{
    return posixPath(path.c_str());
}

HANDLE openForScan(const std::string& path, const Root* root)
{
    // O_NONBLOCK: opening a pipe must not wait for a writer. A file replaced
    // by a link since the listing is not read through it, nor one below the
    // root whose directory on the way has become one.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd =
        root == nullptr ? open(posixPath(path.c_str()).c_str(), flags | O_NOFOLLOW) : root->open(path, flags);
    if (fd < 0) {
        failWith(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        // Only plain files are read; anything else is no failure to report.
        if (known && !S_ISREG(st.st_mode))
            lastError = ERROR_NOT_SUPPORTED;
        else
            failWith(errno);
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    return handleOf(fd);
}

bool readForScan(HANDLE file, char* buffer, size_t size, size_t& got)
{
    DWORD read = 0;
    const BOOL done = ReadFile(file, buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &read, nullptr);
    got = read;
    return done != 0;
}
} // namespace win32

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void*)
{
    *bytesRead = 0;
    for (;;) {
        const ssize_t got = read(descriptorOf(file), buffer, bytesToRead);
        if (got >= 0) {
            *bytesRead = static_cast<DWORD>(got);
            return TRUE;
        }
        if (errno != EINTR) {
            failWith(errno);
            return FALSE;
        }
    }
}

BOOL CloseHandle(HANDLE object)
{
    return close(descriptorOf(object)) == 0;
}

HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* findData)
{
    const std::string fileSpec = posixPath(fileName);
    const auto slash = fileSpec.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : fileSpec.substr(0, slash);
    const std::string pattern = slash == std::string::npos ? fileSpec : fileSpec.substr(slash + 1);
    return openSearch(open(directory.c_str(), listingFlags), pattern, findData, false, false);
}

BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* findData)
{
    if (findFile == INVALID_HANDLE_VALUE || findFile == nullptr)
        return FALSE;
    return nextEntry(*static_cast<FindRecords*>(findFile), findData);
}

BOOL FindClose(HANDLE findFile)
{
    if (findFile == INVALID_HANDLE_VALUE || findFile == nullptr)
        return FALSE;
    delete static_cast<FindRecords*>(findFile);
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName)
{
    const std::string path = posixPath(fileName);
    if (path.empty())
        return INVALID_FILE_ATTRIBUTES;
    auto end = path.find_last_not_of('/');
    const std::string trimmed = end == std::string::npos ? "/" : path.substr(0, end + 1);
    const auto slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    WIN32_FIND_DATAA data;
    return describe(AT_FDCWD, path.c_str(), name.c_str(), data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart)
{
    const std::string spec(fileName);
    if (spec.empty())
        return 0;
    std::string joined = isSeparator(spec.front()) ? spec : workingDirectory() + "/" + spec;
    // Resolved as text, as Windows does: the path need not exist.
    std::vector<std::string> components;
    size_t begin = 0;
    while (begin <= joined.size()) {
        size_t end = begin;
        while (end < joined.size() && !isSeparator(joined[end]))
            ++end;
        const std::string component = joined.substr(begin, end - begin);
        if (component == "..") {
            if (!components.empty())
                components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        begin = end + 1;
    }
    std::string full;
    for (const auto& component : components)
        full += "\\" + component;
    const bool endsWithSeparator = isSeparator(spec.back());
    if (full.empty() || endsWithSeparator)
        full += "\\";
    const DWORD result = answer(full, bufferLength, buffer);
    if (filePart != nullptr && result < bufferLength)
        *filePart = endsWithSeparator || components.empty() ? nullptr : buffer + (full.rfind('\\') + 1);
    return result;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer)
{
    const std::string directory = workingDirectory();
    return directory.empty() ? 0 : answer(withBackslashes(directory), bufferLength, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR pathName)
{
    return chdir(posixPath(pathName).c_str()) == 0;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES)
{
    return mkdir(posixPath(pathName).c_str(), 0777) == 0;
}

BOOL RemoveDirectoryA(LPCSTR pathName)
{
    return rmdir(posixPath(pathName).c_str()) == 0;
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists)
{
    posix::Descriptor source(open(posixPath(existingFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // The copy carries the source's last write time, as on Windows.
    return source.isOpen() && fstat(source.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                   posix::copyFile(source.get(), st, posixPath(newFileName), failIfExists != FALSE, true)
               ? TRUE
               : FALSE;
}

BOOL DeleteFileA(LPCSTR fileName)
{
    const std::string path = posixPath(fileName);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return FALSE;
    return unlink(path.c_str()) == 0;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime)
{
    const auto ticks = static_cast<std::int64_t>(ticksOf(*fileTime));
    const time_t seconds = static_cast<time_t>(ticks / ticksPerSecond - epochDifference);
    std::tm local;
    if (localtime_r(&seconds, &local) == nullptr)
        return FALSE;
    // The offset in force at that time, so that summer dates read right.
    *localFileTime =
        fromTicks(static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(local.tm_gmtoff) * ticksPerSecond));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    const std::uint64_t ticks = ticksOf(*fileTime);
    if (ticks > 0x7FFFFFFFFFFFFFFFu)
        return FALSE;
    const auto whole = static_cast<std::int64_t>(ticks / ticksPerSecond);
    const time_t seconds = static_cast<time_t>(whole - epochDifference);
    std::tm utc;
    if (gmtime_r(&seconds, &utc) == nullptr)
        return FALSE;
    systemTime->wYear = static_cast<WORD>(utc.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(utc.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    systemTime->wDay = static_cast<WORD>(utc.tm_mday);
    systemTime->wHour = static_cast<WORD>(utc.tm_hour);
    systemTime->wMinute = static_cast<WORD>(utc.tm_min);
    systemTime->wSecond = static_cast<WORD>(utc.tm_sec);
    systemTime->wMilliseconds = static_cast<WORD>(ticks % ticksPerSecond / 10000);
    return TRUE;
}

DWORD GetLastError()
{
    return lastError;
}

LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2)
{
    const std::uint64_t a = ticksOf(*fileTime1);
    const std::uint64_t b = ticksOf(*fileTime2);
    return a < b ? -1 : a > b ? 1 : 0;
}
