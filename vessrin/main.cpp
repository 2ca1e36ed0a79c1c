// vessrin for Linux: the results-only program of pipes and scripts. It takes
// the programs' five parameters, with every core it may run on as its
// default thread count, and options of its own after them.

#include "SearchCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The version is asked for anywhere on the command line, as the help is,
// with or without the search string: every other option is then ignored.
bool asksForVersion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0)
            return true;
    return false;
}

void declareOwnParameters(cli::Parser& p)
{
    p.set_optional<bool>("i", "ignorecase", false,
                         "Matches ASCII letters in either case; every other byte only itself");
    p.set_optional<std::string>("x", "exclude", "",
                                "Defines the directory name patterns not to enter at any depth, separate them using #");
    p.set_optional<std::string>("F", "filepatternsfrom", "",
                                "Reads the file name patterns from a file, separated by # or line ends");
    p.set_optional<bool>("0", "null", false, "Ends each path with a NUL byte instead of a line feed");
    p.set_optional<bool>("V", "version", false, "Prints the program's name and version, then exits");
}

std::string contentOf(const std::string& path)
{
    const auto cannot = [&path] {
        return std::runtime_error("cannot read the file patterns from " + path + ": " + std::strerror(errno));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw cannot();
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const auto failure = cannot();
            ::close(fd);
            throw failure;
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// The patterns of a file: each line a '#'-separated list as -f takes it;
// empty lines and the line end, also "\r\n", are no patterns.
std::vector<std::string> filePatternsFrom(const std::string& path)
{
    const std::string text = contentOf(path);
    std::vector<std::string> patterns;
    patterns.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (size_t from = 0; from < text.size();) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos)
            to = text.size();
        std::string line = text.substr(from, to - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line without a '#' is one pattern, as -f takes it.
        if (line.find('#') != std::string::npos)
            for (auto& pattern : cli::getFilePatterns(line))
                patterns.push_back(std::move(pattern));
        else if (!line.empty())
            patterns.push_back(std::move(line));
        from = to + 1;
    }
    return cli::sortedPatterns(patterns);
}

// With -F, its patterns; with -f too, both lists in one, sorted and
// without duplicates.
std::vector<std::string> chosenFilePatterns(const cli::Parser& p, const std::vector<std::string>& fromF)
{
    if (!p.was_named("F"))
        return fromF;
    std::vector<std::string> patterns = filePatternsFrom(p.get<std::string>("F"));
    if (!p.was_named("f"))
        return patterns;
    patterns.insert(patterns.end(), fromF.begin(), fromF.end());
    return cli::sortedPatterns(patterns);
}

} // namespace

int main(int argc, char** argv)
{
    if (asksForVersion(argc, argv)) {
        std::cout << "vessrin " VESSRIN_VERSION "\n";
        return 0;
    }
    cli::Parser p(argc, argv);
    searchcommand::declareParameters(p, TextSearch::coresToRunOn());
    declareOwnParameters(p);
    p.run_and_exit_if_error();

    return searchcommand::runReportingErrors([&] {
        searchcommand::Request request = searchcommand::readRequest(p);
        request.filePatterns = chosenFilePatterns(p, request.filePatterns);
        TextSearch t;
        searchcommand::setUp(t, request, searchcommand::RootEcho::silent);
        t.setIgnoreCase(p.get<bool>("i"));
        const std::string excluded = p.get<std::string>("x");
        if (!excluded.empty())
            for (const std::string& pattern : cli::getFilePatterns(excluded))
                t.addExcludedDirectory(pattern);
        return searchcommand::searchAndWrite(t, "vessrin", "", p.get<bool>("0") ? '\0' : '\n');
    });
}
