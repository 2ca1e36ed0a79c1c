#include "Export.h"
#include "SearchCommand.h"

#include <iostream>
#include <string>
#include <vector>

// The library's own test driver: echoes the options tersely and searches with
// the facade's defaults, handing on only the file-name patterns.
VESSRIN_API int main(int argc, char** argv)
{
    searchcommand::fitMallocToAddressSpace();
    cli::Parser p(argc, argv);
    searchcommand::parseOrExit(p);

    return searchcommand::runReportingErrors([&] {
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
        return searchcommand::searchAndWrite(t, "VessrinSelfTest");
    });
}
