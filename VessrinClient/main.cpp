// The demo client: prints a banner, echoes the options it parsed, runs one
// search through the library and prints every path found, one a line.

#include "../Vessrin/Exec.h"
#include "../Vessrin/cp.h"

#include <exception>
#include <stdexcept>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::cout << "===================================================";
    std::cout << "\nVessrin Linux Library Demo \n";

    cli::Parser p(argc, argv);
    p.set_optional<int>("t", "threadcount", 1, "Defines the thread amount when doing async search");
    p.set_optional<bool>("r", "dorecur", false, "Will search the descendent directories");
    p.set_optional<std::string>("p", "path", ".", "Defines where to start search");
    p.set_required<std::string>("s", "searchpattern", "Defines the string in the file to find");
    p.set_optional<std::string>("f", "filepatterns", "*.*",
                                "Define the file name pattern to find,seperate them using #");
    p.run_and_exit_if_error();

    // Whatever escapes the search (no thread to be had, no memory) ends the
    // program with a message instead of an abort.
    try {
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
        // One buffered write per block of results, not one per line.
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
