#pragma once

// The one map between the Win32 errors of opens, reads and listings and the
// errno values whose texts the search prints as reasons. The Windows
// backend reads it from Win32 to errno in both builds; our Win32 layer reads
// it the other way, to fail as Windows fails. Each row is one pair; a
// direction takes the first row that holds what it looks up.

#include "Win32Api.h"

#include <cerrno>

namespace win32 {

struct ErrorPair {
    DWORD win32;
    int posix;
};

inline constexpr ErrorPair errorMap[] = {
    // Not there: a name below the root that vanished, or a root that is missing.
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    // A file where a directory was expected.
    {ERROR_DIRECTORY, ENOTDIR},
    // Another program holds it without sharing, or has locked what is read.
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    // Refused to this user.
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_ACCESS_DENIED, EPERM},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CANT_ACCESS_FILE, EACCES},
    // Longer than the system takes.
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
    // A name the system refuses, or one outside the code page.
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_BAD_PATHNAME, EINVAL},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    // Short of handles or memory: the search cannot be whole.
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_TOO_MANY_OPEN_FILES, ENFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NO_SYSTEM_RESOURCES, ENOMEM},
    // Left out by design: a link, or what is not a file on disk.
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_NOT_SUPPORTED, ENODEV},
    {ERROR_NOT_SUPPORTED, ENXIO},
    // The device failed.
    {ERROR_IO_DEVICE, EIO},
    {ERROR_CRC, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_GEN_FAILURE, EIO},
    {ERROR_SECTOR_NOT_FOUND, EIO},
    {ERROR_NOT_READY, EIO},
};

// What no row names: an error the search cannot explain, which is still
// reported, never taken for a device's failure nor for what is left out.
inline constexpr DWORD unnamedWin32Error = ERROR_INVALID_FUNCTION;
inline constexpr int unnamedPosixError = EPERM;

inline int errnoOf(DWORD error)
{
    for (const ErrorPair& pair : errorMap)
        if (pair.win32 == error)
            return pair.posix;
    return unnamedPosixError;
}

inline DWORD win32ErrorOf(int error)
{
    for (const ErrorPair& pair : errorMap)
        if (pair.posix == error)
            return pair.win32;
    return unnamedWin32Error;
}

} // namespace win32
