// The file-name rule of the Linux build: which names a pattern selects. The
// Windows build has none: the Win32 find functions apply the pattern.

#include "FileSystem.h"

bool match(const std::string& input, const std::string& pattern)
{
    using FileSystem::Path;
    if (input == pattern || pattern == "*.*")
        return true;
    if (pattern.find("*.") != std::string::npos && Path::getExt(input) == Path::getExt(pattern))
        return true;
    if (pattern.find(".*") != std::string::npos)
        return Path::getName(input, false) == Path::getName(pattern, false);
    return false;
}
