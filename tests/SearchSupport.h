#pragma once

// Test helpers over the pipeline's own classes. Header only: each test
// program compiles them against the backend it links (tests/TestSupport.*
// holds what needs no part of the library).

#include "Exec.h"
#include "SearchCommand.h"

#include <string>
#include <vector>

namespace testsupport {

// Every path an exchange holds, oldest first, taken up to the end marker.
template <typename Exchange> std::vector<std::string> drain(Exchange& exchange)
{
    std::vector<std::string> paths;
    for (std::string path = exchange.get(); !path.empty(); path = exchange.get())
        paths.push_back(path);
    return paths;
}

// One search through the facade, as a program sets it up.
struct SearchSetup {
    std::string root;
    std::vector<std::string> patterns;
    bool recur = false;
    std::string text;
    int threads = 1;
    bool ignoreCase = false; // set only when true: the default stays the facade's own
    std::vector<std::string> excluded = {};
    std::vector<std::string> globs = {};
};

// Sets `search` up for `s` as a program does, without the facade's echo of
// the root.
inline void setUp(TextSearch& search, const SearchSetup& s)
{
    searchcommand::setUp(search, searchcommand::Request{s.patterns, s.threads, s.recur, s.root, s.text},
                         searchcommand::RootEcho::silent);
    if (s.ignoreCase)
        search.setIgnoreCase(true);
    for (const auto& pattern : s.excluded)
        search.addExcludedDirectory(pattern);
    for (const auto& glob : s.globs)
        search.addGlob(glob);
}

// Every result the facade holds, taken up to the end marker.
inline std::vector<std::string> drained(TextSearch& search)
{
    std::vector<std::string> paths;
    for (std::string path = search.getResult(); !path.empty(); path = search.getResult())
        paths.push_back(path);
    return paths;
}

// The results of `s` in the order the facade hands them out.
inline std::vector<std::string> results(const SearchSetup& s)
{
    TextSearch search;
    setUp(search, s);
    search.startSearch();
    return drained(search);
}

} // namespace testsupport
