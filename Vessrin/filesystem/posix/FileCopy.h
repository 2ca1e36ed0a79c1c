#pragma once

// The file copy of every build over POSIX: File::copy of the POSIX backend
// and CopyFileA of our Win32 layer. Private to the library.

#include <string>

#include <sys/stat.h>

namespace vessrin::detail::posix {

// Copies the file open as `source`, whose status is `status`, to
// `destination`: a new file takes the source's permission bits; an existing
// one keeps its own and is replaced, unless `failIfExists`, which makes the
// copy fail. A copy onto the source itself fails before anything is
// truncated. The bytes move inside the kernel where it can. With `keepTimes`
// the copy carries the source's access and modification times. false and
// errno when it fails.
bool copyFile(int source, const struct stat& status, const std::string& destination, bool failIfExists, bool keepTimes);

} // namespace vessrin::detail::posix
