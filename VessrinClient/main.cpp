// The demo client: prints a banner, echoes the options it parsed, runs one
// search through the library and prints every path found, one a line.

#include "../Vessrin/SearchCommand.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::cout << "===================================================";
    std::cout << "\nVessrin Linux Library Demo \n";

    cli::Parser p(argc, argv);
    searchcommand::declareParameters(p);
    p.run_and_exit_if_error();

    return searchcommand::runReportingErrors([&] {
        std::vector<std::string> emptyFileName = cli::getFilePatterns(p.get<std::string>("f"));
        int threadCount = p.get<int>("t");
        bool doRecur = p.get<bool>("r");
        std::string root = p.get<std::string>("p");
        std::string searchPattern = p.get<std::string>("s");

        std::cout << "\nParsed command line content:\n";
        std::cout << "\nThreads to find:" << threadCount;
        std::cout << "\nIf search recursively?: " << doRecur;
        std::cout << "\nThe root path is : " << root;
        std::cout << "\nThe search pattern is: " << searchPattern;

        TextSearch t;
        for (const std::string& pattern : emptyFileName) {
            std::cout << "\nFile pattern: \n" << pattern << "\n";
            t.addFilePatterns(pattern);
        }
        std::cout << "\nSearching....\n";

        t.setRecur(doRecur);
        t.setThreadCount(threadCount);
        t.setRoot(root);
        t.setSearchPatterns(searchPattern);
        // Everything so far is on screen before a long search starts.
        std::cout << std::flush;
        t.startSearch();

        std::cout << "\nOutputing Searching result:\n";
        searchcommand::writeResults(t);
    });
}
