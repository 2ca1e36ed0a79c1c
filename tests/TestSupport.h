#pragma once

// Small trees on disk, unprivileged runs and child processes for the tests.

#include "GoldenTexts.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Defined in the address sanitizer's build.
#if defined(__SANITIZE_ADDRESS__)
#define VESSRIN_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESSRIN_ADDRESS_SANITIZED 1
#endif
#endif

// Defined in the thread sanitizer's build.
#if defined(__SANITIZE_THREAD__)
#define VESSRIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESSRIN_TSAN 1
#endif
#endif

namespace testsupport {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempTree {
public:
    TempTree();
    // Below `base` (such as a memory file system's "/dev/shm", where making
    // and removing a large tree costs no disk's journal), when a directory
    // can be made there; else where the default puts it.
    explicit TempTree(const std::string& base);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    // `relative` below the root; parent directories are made as needed.
    std::string path(const std::string& relative) const;
    std::string file(const std::string& relative, const std::string& content = "");
    std::string dir(const std::string& relative);
    std::string symlink(const std::string& target, const std::string& relative);

private:
    std::string root_;
};

std::string readFile(const std::string& path);

// A chain of `depth` directories named "d" below `root`, which it makes, and
// a file "f.txt" holding "needle" in `root` and every `filesEvery` levels
// below: the files' paths, top first. Made one level open at a time, as no
// path could name the deepest levels.
std::vector<std::string> makeDeepChain(const std::string& root, int depth, int filesEvery);

// Runs `body` in a child process that has given up root for the user
// `nobody`, and returns what it returned. Empty when the privileges cannot be
// dropped (the caller then skips with that reason); when the tests already
// run unprivileged, the child simply runs as the current user. Throws
// std::runtime_error when the child does not end normally after its body.
std::optional<std::string> runUnprivileged(const std::function<std::string()>& body);

// Runs `body` on a new thread with a stack of `size` bytes, as an embedder's
// thread may have, and waits for it; what it throws is thrown here.
void onThreadWithStack(size_t size, const std::function<void()>& body);

// Runs `body` in a child process and returns what it returned. Throws
// std::runtime_error when the child does not end normally after its body.
std::string runInChild(const std::function<std::string()>& body);

struct ProcessResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    int pid = -1;    // its id, by which a watch tells its acts from those of other processes
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[0] is `program`) in the directory `cwd`
// (empty: the current one), with no standard input; `beforeExec` runs in
// the child just before the program starts (to set a limit, say).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "",
                         const std::function<void()>& beforeExec = {});

// From now on the system refuses to this process (on every thread, those
// running too) and those it starts, with `error`: openat2, as an older
// kernel (ENOSYS) or a container's filter makes it fail; or every new
// thread, as at the limit of threads or in a sandbox that forbids them (new
// processes are still allowed). Ends the process with status 125 when it
// cannot.
void refuseOpenat2(int error);
void refuseThreads(int error);

// From now on this process may open one descriptor more than it holds: a
// program started after it gets that one for its loader, which gives it
// back, and none for itself.
void leaveOneDescriptor();

// Copies of programs that load libVessrin, and the library beside them, in a
// folder of a tree that an unprivileged user can reach (a build folder may
// lie where that user cannot: CI builds below root's home), run as that user.
class UnprivilegedPrograms {
public:
    // `library` is the library's file, `soname` the name the programs load;
    // none for programs that load no library of ours.
    explicit UnprivilegedPrograms(TempTree& tree, const std::string& library = "", const std::string& soname = "");

    // Runs the copy of `program` (copied on first use) as `nobody` in `cwd`;
    // `limit` runs just before it starts. Empty when the privileges cannot
    // be dropped or no process is to be had for that user.
    std::optional<ProcessResult> run(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& cwd = "", const std::function<void()>& limit = {});

private:
    std::string bin_;
};

// Runs `body` and gives the message of the std::runtime_error it throws, or
// "no exception".
template <typename Body> std::string runtimeErrorOf(Body body)
{
    try {
        body();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

// The lines of `text`, each without its line feed.
std::vector<std::string> splitLines(const std::string& text);

// `lines` in byte order.
std::vector<std::string> sorted(std::vector<std::string> lines);

// Every string of up to `longest` of `parts` one after another, shorter
// before longer, the empty one first; or of the characters of `alphabet`.
std::vector<std::string> everyString(const std::vector<std::string>& parts, std::size_t longest);
std::vector<std::string> everyString(const std::string& alphabet, std::size_t longest);

// The programs' command-line texts, exactly, from their one copy,
// tests/golden/command-line.txt (GoldenTexts.h holds it as it is): the text
// of its section `section`, the lines up to the next "==== " line, each with
// its line feed, and `name` in place of NAME.
inline std::string golden(const std::string& section, const std::string& name = "")
{
    const std::string_view all = goldenTexts;
    const std::string heading = "==== " + section + "\n";
    auto at = all.find(heading);
    if (at == std::string_view::npos || (at > 0 && all[at - 1] != '\n'))
        throw std::logic_error("the golden texts hold no section " + section);
    at += heading.size();
    const auto next = all.find("\n==== ", at);
    std::string text(all.substr(at, next == std::string_view::npos ? std::string_view::npos : next + 1 - at));
    for (auto placeholder = text.find("NAME"); placeholder != std::string::npos; placeholder = text.find("NAME"))
        text.replace(placeholder, 4, name);
    return text;
}

// What the parser writes after each of its error texts. Inline, so that the
// tests' own constants built from these are made after them.
inline const std::string helpHint = golden("help hint");
// The usage listing of `-h` for the programs' five parameters.
inline const std::string programsUsage = golden("usage");

// The description of the programs' parameter `name` ("t", ...), as their
// usage listing shows it.
inline std::string descriptionOf(const std::string& name)
{
    const auto entry = programsUsage.find("  -" + name + "\t");
    if (entry == std::string::npos)
        throw std::logic_error("the usage listing holds no parameter " + name);
    const auto line = programsUsage.find('\n', entry) + 1 + 3;
    return programsUsage.substr(line, programsUsage.find('\n', line) - line);
}

// What the parser writes when it refuses parameter `name`, whose description
// is `description`, for the golden text `section` ("required", "invalid
// arguments"), without the hint after it.
inline std::string refusal(const std::string& section, const std::string& name, const std::string& description)
{
    return golden(section, name) + description + "\n";
}

// The same, with the hint, for the programs' own parameter `name`.
inline std::string programsRefusal(const std::string& section, const std::string& name)
{
    return refusal(section, name, descriptionOf(name)) + helpHint;
}

// The demo client's output cut after its results heading: the text up to and
// including the heading, and the results as written. Empty when the output
// holds no heading.
struct ClientOutput {
    std::string before;
    std::string results;
};
std::optional<ClientOutput> splitAtResults(const std::string& out);

// True when two programs wrote the same results: the same bytes when
// `inOrder` (one worker), else the same lines in some order.
bool sameResults(const std::string& one, const std::string& other, bool inOrder);

} // namespace testsupport
