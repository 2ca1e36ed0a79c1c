// The Windows console program: one search from the command line, writing
// nothing but the paths of the files found, one a line. Built for Windows
// over the Win32 backend; elsewhere, as the test build vessrin-win32, over
// our own Win32 layer. The Linux vessrin has a main of its own (vessrin/).

#include "SearchCommand.h"

#ifdef _WIN32
#include "win32/Win32Api.h"
#endif

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    searchcommand::fitMallocToAddressSpace();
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
    searchcommand::parseOrExit(p);

    return searchcommand::runReportingErrors([&] {
        const searchcommand::Request request = searchcommand::readRequest(p);
        TextSearch t;
        searchcommand::setUp(t, request, searchcommand::RootEcho::silent);
        return searchcommand::searchAndWrite(t, "vessrin");
    });
}
