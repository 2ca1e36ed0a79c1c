// The results-only console program: one search from the command line,
// writing nothing but the paths of the files found, one a line. Built for
// Windows over the Win32 backend and for Linux over libVessrin.

#include "../Vessrin/SearchCommand.h"

#ifdef _WIN32
#include "../Vessrin/win32/Win32Api.h"
#endif

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The run-time library's argv comes through the code page with best fit:
    // a fullwidth quote would become a quote and split an argument. Taken
    // from the wide command line instead, converted exactly or refused.
    std::vector<std::string> arguments;
    size_t refused = 0;
    if (!win32::narrowArguments(argc > 0 ? argv[0] : "vessrin", arguments, refused)) {
        std::cerr << "The argument " << refused << " holds characters that the code page cannot represent.\n";
        return 1;
    }
    std::vector<char*> narrow;
    for (auto& argument : arguments)
        narrow.push_back(&argument[0]);
    narrow.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = narrow.data();
#endif
    cli::Parser p(argc, argv);
    searchcommand::declareParameters(p);
    p.run_and_exit_if_error();

    return searchcommand::runReportingErrors([&] {
        std::vector<std::string> emptyFileName = cli::getFilePatterns(p.get<std::string>("f"));
        int threadCount = p.get<int>("t");
        bool doRecur = p.get<bool>("r");
        std::string root = p.get<std::string>("p");
        std::string searchPatterns = p.get<std::string>("s");

        TextSearch t;
        for (const std::string& pattern : emptyFileName)
            t.addFilePatterns(pattern);
        t.setRecur(doRecur);
        t.setRootQuietly(root);
        t.setSearchPatterns(searchPatterns);
        t.setThreadCount(threadCount);
        t.startSearch();
        searchcommand::writeResults(t);
    });
}
