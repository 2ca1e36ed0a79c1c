// The file-name rule of the Linux listing: which names a pattern selects. The
// Windows listing applies the Win32 find functions' wildcards instead.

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
