// Searches with a pattern list too long for a command line: the patterns
// come from a file, one a line, and go to the facade one by one. Prints the
// paths found, one a line, alone, as vessrin does.
//
//   VessrinPatternListSearch ROOT PATTERN-FILE TEXT THREADS

#include "Exec.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " ROOT PATTERN-FILE TEXT THREADS\n";
        return 2;
    }
    std::ifstream list(argv[2]);
    if (!list) {
        std::cerr << argv[0] << ": cannot read " << argv[2] << "\n";
        return 2;
    }
    TextSearch search;
    search.setRootQuietly(argv[1]);
    for (std::string pattern; std::getline(list, pattern);)
        search.addFilePatterns(pattern);
    search.setRecur(true);
    search.setSearchPatterns(argv[3]);
    search.setThreadCount(std::atoi(argv[4]));
    search.startSearch();
    for (std::string path = search.getResult(); !path.empty(); path = search.getResult())
        std::cout << path << '\n';
    return 0;
}
