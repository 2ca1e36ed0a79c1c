#pragma once

// The one path of all three programs from the command line to the results:
// the five parameters, the search they ask for, the facade set up from it,
// the results handed out, and how a search that cannot run ends. Each main
// adds only what it writes itself.

#include "Exec.h"
#include "cp.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace searchcommand {

// glibc's malloc gives each thread that allocates an arena of its own, up to
// eight a core, each reserving 64 MiB of address space: under a limit of
// address space (ulimit -v) the arenas of a search's threads would take it
// all, and threads and memory would be refused. The choice is the whole
// process's, so the program makes it, first thing: under such a limit, its
// threads share two arenas. Without a limit the reservations cost nothing.
inline void fitMallocToAddressSpace()
{
#ifdef __GLIBC__
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 2);
#endif
}

// Whether -s must be given: vessrin takes the text from a plain argument too.
enum class TextIs { required, optional };

// The five parameters, in the order the usage listing shows them.
inline void declareParameters(cli::Parser& p, int defaultThreadCount = 1, TextIs text = TextIs::required)
{
    // Fewer than one thread would search nothing.
    p.set_optional<int>("t", "threadcount", defaultThreadCount, "Defines the thread amount when doing async search",
                        [](const int& count) { return count >= 1; });
    p.set_optional<bool>("r", "dorecur", false, "Will search the descendent directories");
    p.set_optional<std::string>("p", "path", ".", "Defines where to start search");
    if (text == TextIs::required)
        p.set_required<std::string>("s", "searchpattern", "Defines the string in the file to find");
    else
        p.set_optional<std::string>("s", "searchpattern", "", "Defines the string in the file to find");
    p.set_optional<std::string>("f", "filepatterns", "*.*",
                                "Define the file name pattern to find,seperate them using #");
}

// Declares the parameters and runs the parser: a refused command line ends
// the program here, with the parser's texts and status 1.
inline void parseOrExit(cli::Parser& p)
{
    declareParameters(p);
    p.run_and_exit_if_error();
}

// The search one command line asks for.
struct Request {
    std::vector<std::string> filePatterns; // sorted, without duplicates
    int threadCount;
    bool doRecur;
    std::string root;
    std::string searchPattern;
};

// The patterns first, then the other values in the option table's order.
inline Request readRequest(const cli::Parser& p)
{
    return Request{cli::getFilePatterns(p.get<std::string>("f")), p.get<int>("t"), p.get<bool>("r"),
                   p.get<std::string>("p"), p.get<std::string>("s")};
}

enum class RootEcho { shown, silent };

// Hands the request to the facade: the patterns, then the other settings.
inline void setUp(TextSearch& t, const Request& request, RootEcho echo)
{
    for (const std::string& pattern : request.filePatterns)
        t.addFilePatterns(pattern);
    t.setRecur(request.doRecur);
    t.setThreadCount(request.threadCount);
    if (echo == RootEcho::shown)
        t.setRoot(request.root);
    else
        t.setRootQuietly(request.root);
    t.setSearchPatterns(request.searchPattern);
}

// Writes a line on standard error for each place below the root that the
// search could not read, as grep does: the program's
// name, the path and the reason. False when it wrote any.
inline bool writeUnreadable(TextSearch& t, const char* program)
{
    bool none = true;
    Unreadable place;
    while (t.getUnreadable(place) == TextSearch::Take::taken) {
        std::cerr << program << ": " << place.path << ": " << place.reason.message() << "\n";
        none = false;
    }
    return none;
}

// Whether standard output is a terminal, where each result is shown at once;
// into a pipe or a file the results go in blocks.
inline bool writesToTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

// Runs the search once all that the program wrote is out, and writes
// `heading` and then each result, each ended by `end`, as it is found; then what it
// could not read (see writeUnreadable), in the same order whatever the
// timing when the search runs on one thread. Results that
// could not be written end the search and are an error. A search that fails
// has written the results it found, and the heading only before the first.
// To a terminal each line shows at once; into a pipe or a file the results
// go in blocks, but the first at once, so that a reader can start. Returns
// the exit status: 2 when some place could not be read, else 0.
inline int searchAndWrite(TextSearch& t, const char* program, const char* heading = "", char end = '\n')
{
    std::cout << std::flush;
    const bool lineByLine = writesToTerminal();
    bool headed = false;
    bool flushedFirst = false;
    const auto head = [&] {
        if (!headed)
            std::cout << heading;
        headed = true;
    };
    t.searchEach([&](const std::string& result) {
        head();
        std::cout << result << end;
        if (lineByLine || !flushedFirst)
            std::cout.flush();
        flushedFirst = true;
        // The reader has gone: nobody wants the rest.
        if (!std::cout)
            t.stop();
    });
    const bool whole = writeUnreadable(t, program);
    head();
    std::cout.flush();
    if (!std::cout)
        throw std::runtime_error("cannot write the results to standard output");
    return whole ? 0 : 2;
}

// Runs `search` and returns the status it returns. Whatever escapes it (a
// root that cannot be searched, no thread to be had, no memory) ends the
// program with a message and status 2 instead of an abort.
template <typename Run> int runReportingErrors(Run search)
{
    try {
        return search();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "error: " << e.what() << "\n";
        return 2;
    }
}

} // namespace searchcommand
