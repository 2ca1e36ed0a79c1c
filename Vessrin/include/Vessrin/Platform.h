#pragma once

#include "NeedsCxx17.h"

// Where the search itself differs in the Windows build (the Win32 backend of
// the file-system layer): the one place above that layer that asks which
// build it is. Everything else the builds do differently lives in the
// backends, FileSystemPosix.inc and FileSystemWin32.inc.

namespace platform {

// True wherever the file-system layer is its Win32 backend: vessrin.exe, and
// on Linux the test build vessrin-win32 over our own Win32 layer.
#ifdef VESSRIN_WIN32_BACKEND
constexpr bool win32Backend = true;
#else
constexpr bool win32Backend = false;
#endif

// Whether the empty search string is found only in a file that opens
// (Windows) or in every listed file, unopened.
constexpr bool emptyTextOpensFile = win32Backend;

// Whether TextSearch::setRoot echoes the root; the Windows build takes it
// silently.
constexpr bool echoesRoot = !win32Backend;

// The Windows listing reports "." and ".." among a directory's
// subdirectories; DirectoryReader::visit leaves them out in both builds, so the
// walk never meets them.

} // namespace platform
