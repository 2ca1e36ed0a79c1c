// The results-only console program: one search from the command line,
// writing nothing but the paths of the files found, one a line. Built for
// Windows over the Win32 backend and for Linux over libVessrin.

#include "../Vessrin/SearchCommand.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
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
