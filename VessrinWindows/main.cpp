// The Windows console program: one search from the command line, writing
// nothing but the paths of the files found, one a line.

#include "../Vessrin/Exec.h"
#include "../Vessrin/cp.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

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

    // Whatever escapes the search (no thread to be had, no memory) ends the
    // program with a message instead of an abort.
    try {
        std::vector<std::string> emptyFileName = cli::getFilePatterns(p.get<std::string>("f"));
        int threadCount = p.get<int>("t");
        bool doRecur = p.get<bool>("r");
        std::string root = p.get<std::string>("p");
        std::string searchPatterns = p.get<std::string>("s");

        TextSearch t;
        for (const std::string& pattern : emptyFileName)
            t.addFilePatterns(pattern);
        t.setRecur(doRecur);
        t.setRoot(root);
        t.setSearchPatterns(searchPatterns);
        t.setThreadCount(threadCount);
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
