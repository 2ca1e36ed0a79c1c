// Builds a small tree under the directory given as the only argument, searches
// it through the installed libVessrin and prints the sorted results: once with
// the facade's echo of the root, once quietly, as a program whose output is
// its own results searches.

#include <Vessrin/Exec.h>
#include <Vessrin/FileSystem.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path);
    out << content;
    return static_cast<bool>(out);
}

void printSorted(TextSearch& search)
{
    std::vector<std::string> results;
    for (std::string result = search.getResult(); !result.empty(); result = search.getResult())
        results.push_back(result);
    std::sort(results.begin(), results.end());
    for (const auto& result : results)
        std::cout << result << "\n";
}

void searchAndPrint(const std::string& root, bool quietly)
{
    TextSearch search;
    search.addFilePatterns("*.txt");
    search.setRecur(true);
    search.setThreadCount(3);
    if (quietly)
        search.setRootQuietly(root);
    else
        search.setRoot(root);
    search.setSearchPatterns("needle");
    search.startSearch();
    printSorted(search);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: consumer DIRECTORY\n";
        return 2;
    }
    const std::string root = argv[1];
    if (!FileSystem::Directory::create(root) || !FileSystem::Directory::create(root + "/sub")) {
        std::cerr << "consumer: cannot make " << root << "\n";
        return 2;
    }
    const bool written =
        writeFile(root + "/a.txt", "first line\nthe needle is here\n") && writeFile(root + "/B.TXT", "needle\n") &&
        writeFile(root + "/c.md", "needle\n") && writeFile(root + "/d.txt", "no match\n") &&
        writeFile(root + "/sub/e.txt", "a needle, deeper\n") && writeFile(root + "/sub/f.log", "needle\n");
    if (!written) {
        std::cerr << "consumer: cannot write the tree\n";
        return 2;
    }

    searchAndPrint(root, false);
    searchAndPrint(root, true);
    return 0;
}
