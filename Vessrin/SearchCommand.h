#pragma once

// What the three programs share: their command line, how they hand out the
// results, and how a search that cannot run ends.

#include "Exec.h"
#include "cp.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace searchcommand {

// The five parameters, in the order the usage listing shows them.
inline void declareParameters(cli::Parser& p)
{
    p.set_optional<int>("t", "threadcount", 1, "Defines the thread amount when doing async search");
    p.set_optional<bool>("r", "dorecur", false, "Will search the descendent directories");
    p.set_optional<std::string>("p", "path", ".", "Defines where to start search");
    p.set_required<std::string>("s", "searchpattern", "Defines the string in the file to find");
    p.set_optional<std::string>("f", "filepatterns", "*.*",
                                "Define the file name pattern to find,seperate them using #");
}

// Writes every result left, one a line, through the stream's buffer rather
// than a write per line; results that could not be written are an error.
inline void writeResults(TextSearch& t)
{
    std::string result;
    while (!(result = t.getResult()).empty())
        std::cout << result << "\n";
    std::cout.flush();
    if (!std::cout)
        throw std::runtime_error("cannot write the results to standard output");
}

// Runs `search`. Whatever escapes it (no thread to be had, no memory) ends
// the program with a message and status 2 instead of an abort.
template <typename Search> int runReportingErrors(Search search)
{
    try {
        search();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "error: " << e.what() << "\n";
        return 2;
    }
    return 0;
}

} // namespace searchcommand
