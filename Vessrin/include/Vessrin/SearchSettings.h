#pragma once

#include "NeedsCxx17.h"

#include <string>
#include <vector>

namespace vessrin::detail {

// What a search is asked to find, as the facade's setters leave it; each
// run takes a copy of its own.
struct SearchSettings {
    std::string root = ".";
    std::vector<std::string> filePatterns;
    std::vector<std::string> globs;
    std::vector<std::string> excludedDirectories;
    bool recur = false;
    bool fileRootSearched = false;
    std::string text;
    bool ignoreCase = false;
    int threads = 1;
};

} // namespace vessrin::detail
