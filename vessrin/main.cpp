// vessrin for Linux: the results-only program of pipes and scripts, with the
// command line of grep and ripgrep users: `vessrin [OPTIONS] TEXT [PATH...]`,
// bundled flags, grep's exit statuses. It takes the programs' five
// parameters, with every core it may run on as its default thread count,
// and options of its own after them.

#include "ResultOutput.h"
#include "SearchCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const program = "vessrin";

// grep's exit statuses.
enum Status { found = 0, nothingFound = 1, failed = 2 };

void declareOwnParameters(cli::Parser& p)
{
    p.set_optional<std::string>("e", "text", "", "Defines the string in the file to find, also one that begins with -");
    p.set_repeatable("g", "glob",
                     "Selects the file names that match a shell glob, or with ! before it leaves them out; repeatable");
    p.set_optional<bool>("i", "ignorecase", false,
                         "Matches ASCII letters in either case; every other byte only itself");
    p.set_optional<std::string>("x", "exclude", "",
                                "Defines the directory name patterns not to enter at any depth, separate them using #");
    p.set_optional<std::string>("F", "filepatternsfrom", "",
                                "Reads the file name patterns from a file, separated by # or line ends");
    p.set_optional<bool>("0", "null", false, "Ends each path with a NUL byte instead of a line feed");
    p.set_optional<bool>("n", "line-number", false,
                         "Prints each matching line as PATH:LINE:TEXT, with -0 a NUL after PATH");
    p.set_optional<bool>("c", "count", false, "Prints PATH:COUNT, how many lines match, for each file with one");
    p.set_optional<std::string>("m", "max-count", "", "Takes the first NUM matching lines of each file, no more",
                                [](const std::string& count) {
                                    return !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
                                });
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
    // Globs alone select without the default "*.*".
    if (p.was_named("g") && !p.was_named("f") && !p.was_named("F"))
        return {};
    if (!p.was_named("F"))
        return fromF;
    std::vector<std::string> patterns = filePatternsFrom(p.get<std::string>("F"));
    if (!p.was_named("f"))
        return patterns;
    patterns.insert(patterns.end(), fromF.begin(), fromF.end());
    return cli::sortedPatterns(patterns);
}

// The text of the search: -s, -e or else the first plain argument, one of
// them only; the roots: -p's, then the plain arguments after the text.
struct Target {
    std::string text;
    std::vector<std::string> roots;
};

Target targetOf(const cli::Parser& p)
{
    std::vector<std::string> plain = p.plain_arguments();
    Target target;
    const bool bySwitch = p.was_named("s") || p.was_named("e");
    if (p.was_named("s") && p.was_named("e"))
        p.exit_refused("one text per search: -s and -e both give one");
    if (bySwitch) {
        target.text = p.get<std::string>(p.was_named("s") ? "s" : "e");
    } else if (!plain.empty()) {
        target.text = plain.front();
        plain.erase(plain.begin());
    } else {
        p.exit_refused("no text to search for: vessrin [OPTIONS] TEXT [PATH...]");
    }
    if (p.was_named("p"))
        target.roots.push_back(p.get<std::string>("p"));
    target.roots.insert(target.roots.end(), plain.begin(), plain.end());
    if (target.roots.empty())
        target.roots.push_back(".");
    return target;
}

// A directory name as -x takes it: the slash that completion adds is no
// part of the name.
std::string directoryName(std::string pattern)
{
    while (pattern.size() > 1 && pattern.back() == '/')
        pattern.pop_back();
    return pattern;
}

void writeError(const std::string& text)
{
    std::cerr << program << ": " << text << "\n";
}

// Says once when a pattern of -f holds a '*' that its rules take for a plain
// character (a '*' means something only in "*.", ".*" and "*.*"): the
// pattern then selects only a file of that very name, which a user of shell
// globs would not expect.
void hintAtLiteralStar(const std::vector<std::string>& patterns)
{
    for (const std::string& pattern : patterns)
        if (pattern.find('*') != std::string::npos && pattern.find("*.") == std::string::npos &&
            pattern.find(".*") == std::string::npos) {
            writeError("-f '" + pattern +
                       "' selects only a file of that very name: -f takes '*' only in '*.EXT' and "
                       "'NAME.*'; for a shell glob use -g '" +
                       pattern + "'");
            return;
        }
}

// What is written of each file found: its path (also with -m alone, of
// the files that have a line among those taken), how many of its lines
// match (-c), or those lines (-n).
struct Output {
    enum Form { paths, counts, lines } form = paths;
    bool byLines = false; // searched in the line mode, within `options`
    TextSearch::LineOptions options;
    char afterPath = '\n'; // -0's NUL, or what ends a path or comes before the rest
};

Output outputOf(const cli::Parser& p)
{
    Output output;
    const bool nul = p.get<bool>("0");
    output.afterPath = nul ? '\0' : '\n';
    output.byLines = p.was_named("n") || p.was_named("c") || p.was_named("m");
    if (!output.byLines)
        return output;
    // -c counts what -n would print, as grep and ripgrep do.
    output.form = p.get<bool>("c") ? Output::counts : p.get<bool>("n") ? Output::lines : Output::paths;
    output.options.countOnly = output.form != Output::lines;
    if (p.was_named("m")) {
        try {
            output.options.maxPerFile = std::stoull(p.get<std::string>("m"));
        } catch (const std::out_of_range&) {
            // More than any file can hold.
        }
    }
    if (!nul && output.form != Output::paths)
        output.afterPath = ':';
    return output;
}

// One file's records, as grep -raF (-n, -c, -l, -Z) writes them: whole lines.
void appendRecords(std::string& records, const Output& output, const TextSearch::FileMatches& file)
{
    const auto number = [&records](std::uint64_t value) {
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        records.append(digits, end);
    };
    switch (output.form) {
    case Output::paths:
        records.append(file.path()).push_back(output.afterPath);
        break;
    case Output::counts:
        records.append(file.path()).push_back(output.afterPath);
        number(file.count());
        records.push_back('\n');
        break;
    case Output::lines:
        for (std::size_t i = 0; i < file.size(); ++i) {
            const TextSearch::MatchedLine line = file[i];
            records.append(file.path()).push_back(output.afterPath);
            number(line.number);
            records.push_back(':');
            records.append(line.text).push_back('\n');
        }
        break;
    }
}

// Searches each root in turn, writing each result as it is found; a root
// that cannot be searched is said, and the next one searched.
Status searchAll(TextSearch& t, const std::vector<std::string>& roots, const Output& what)
{
    vessrin::detail::ResultOutput output(STDOUT_FILENO, [&t] { t.stop(); });
    bool any = false;
    bool whole = true;
    std::string record;
    for (const std::string& root : roots) {
        t.setRootQuietly(root);
        try {
            if (what.byLines)
                t.searchLines(what.options, [&](const TextSearch::FileMatches& file) {
                    record.clear();
                    appendRecords(record, what, file);
                    output.write(record);
                    any = true;
                });
            else
                t.searchEach([&](const std::string& path) {
                    record.assign(path);
                    record += what.afterPath;
                    output.write(record);
                    any = true;
                });
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            output.flush();
            writeError(e.what());
            whole = false;
        }
        // The results before what could not be read, when both share a terminal.
        if (!output.flush())
            break;
        whole = searchcommand::writeUnreadable(t, program) && whole;
    }
    if (!output.flush()) {
        writeError(std::string("cannot write the results to standard output: ") + std::strerror(output.error()));
        return failed;
    }
    if (!whole)
        return failed;
    return any ? found : nothingFound;
}

int runCommandLine(int argc, char** argv)
{
    cli::Parser p(argc, argv);
    p.use_conventional_syntax(program, "vessrin [OPTIONS] TEXT [PATH...]");
    searchcommand::declareParameters(p, TextSearch::coresToRunOn(), searchcommand::TextIs::optional);
    declareOwnParameters(p);
    p.set_stands_alone("V");
    p.run_and_exit_if_error();
    if (p.was_named("V")) {
        std::cout << program << " " VESSRIN_VERSION "\n" << std::flush;
        if (!std::cout) {
            writeError("cannot write the version to standard output");
            return failed;
        }
        return found;
    }
    const Target target = targetOf(p);
    try {
        searchcommand::Request request = searchcommand::readRequest(p);
        request.searchPattern = target.text;
        if (p.was_named("f"))
            hintAtLiteralStar(request.filePatterns);
        request.filePatterns = chosenFilePatterns(p, request.filePatterns);
        TextSearch t;
        searchcommand::setUp(t, request, searchcommand::RootEcho::silent);
        t.setIgnoreCase(p.get<bool>("i"));
        t.setFileRootSearched(true);
        for (const std::string& glob : p.get<std::vector<std::string>>("g"))
            t.addGlob(glob);
        const std::string excluded = p.get<std::string>("x");
        if (!excluded.empty())
            for (const std::string& pattern : cli::getFilePatterns(excluded))
                t.addExcludedDirectory(directoryName(pattern));
        return searchAll(t, target.roots, outputOf(p));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        writeError(e.what());
        return failed;
    }
}

} // namespace

int main(int argc, char** argv)
{
    searchcommand::fitMallocToAddressSpace();
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc& e) {
        // Said without allocating: there may be nothing left to do it with.
        // The search says while doing what; elsewhere it is only the type.
        const char* what = e.what();
        if (std::strncmp(what, "out of memory", 13) != 0)
            what = "out of memory";
        std::cout.flush();
        const std::string_view parts[] = {"vessrin: ", what, "\n"};
        for (const auto part : parts) {
            const ssize_t said = ::write(STDERR_FILENO, part.data(), part.size());
            (void)said;
        }
        return failed;
    }
}
