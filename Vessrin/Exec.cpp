#include "Exec.h"

#include "cp.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

TextSearch::TextSearch() : mgr(&in), t(&in, &out) {}

void TextSearch::startSearch()
{
    mgr.search();
    t.start();
}

std::string TextSearch::getResult()
{
    return out.hasmore() ? out.get() : std::string();
}

#ifndef VESSRIN_WIN32_BACKEND  // the Windows program brings its own entry
// The library's own test driver: echoes the options tersely and searches with
// the facade's defaults, handing on only the file-name patterns.
int main(int argc, char** argv)
{
    cli::Parser p(argc, argv);
    p.set_optional<int>("t", "threadcount", 1, "Defines the thread amount when doing async search");
    p.set_optional<bool>("r", "dorecur", false, "Will search the descendent directories");
    p.set_optional<std::string>("p", "path", ".", "Defines where to start search");
    p.set_required<std::string>("s", "searchpattern", "Defines the string in the file to find");
    p.set_optional<std::string>("f", "filepatterns", "*.*",
                                "Define the file name pattern to find,seperate them using #");
    p.run_and_exit_if_error();

    // Whatever escapes the search ends the program with a message, not an abort.
    try {
        std::vector<std::string> emptyFileName = cli::getFilePatterns(p.get<std::string>("f"));
        std::cout << p.get<int>("t") << " Threads to find\n";
        std::cout << p.get<bool>("r") << " Do recur\n";
        std::cout << p.get<std::string>("p") << "Root Path\n";
        std::cout << p.get<std::string>("s") << "Search pattern\n";
        for (const std::string& pattern : emptyFileName)
            std::cout << pattern << "\n";

        TextSearch t;
        for (const std::string& pattern : emptyFileName)
            t.addFilePatterns(pattern);
        std::cout << std::flush;
        t.startSearch();

        std::string result;
        while (!(result = t.getResult()).empty())
            std::cout << result << "\n";

        std::cout.flush();
        if (!std::cout)
            throw std::runtime_error("cannot write the results to standard output");
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "error: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
#endif
