// The demo client: prints a banner, echoes the options it parsed, runs one
// search through the library and prints every path found, one a line.

#include "SearchCommand.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    searchcommand::fitMallocToAddressSpace();
    std::cout << "===================================================";
    std::cout << "\nVessrin Linux Library Demo \n";

    cli::Parser p(argc, argv);
    searchcommand::parseOrExit(p);

    return searchcommand::runReportingErrors([&] {
        const searchcommand::Request request = searchcommand::readRequest(p);

        std::cout << "\nParsed command line content:\n";
        std::cout << "\nThreads to find:" << request.threadCount;
        std::cout << "\nIf search recursively?: " << request.doRecur;
        std::cout << "\nThe root path is : " << request.root;
        std::cout << "\nThe search pattern is: " << request.searchPattern;

        TextSearch t;
        for (const std::string& pattern : request.filePatterns)
            std::cout << "\nFile pattern: \n" << pattern << "\n";
        std::cout << "\nSearching....\n";

        // The facade echoes the root as it takes it, after the lines above.
        searchcommand::setUp(t, request, searchcommand::RootEcho::shown);
        return searchcommand::searchAndWrite(t, "VessrinClient", "\nOutputing Searching result:\n");
    });
}
