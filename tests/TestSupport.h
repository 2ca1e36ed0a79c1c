#pragma once

// Small trees on disk, unprivileged runs and child processes for the tests.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempTree {
public:
    TempTree();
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

// Runs `body` in a child process that has given up root for the user
// `nobody`, and returns what it returned. Empty when the privileges cannot be
// dropped (the caller then skips with that reason); when the tests already
// run unprivileged, the child simply runs as the current user. Throws
// std::runtime_error when the child does not end normally after its body.
std::optional<std::string> runUnprivileged(const std::function<std::string()>& body);

struct ProcessResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[0] is `program`) in the directory `cwd`
// (empty: the current one), with no standard input; `beforeExec` runs in
// the child just before the program starts (to set a limit, say).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "",
                         const std::function<void()>& beforeExec = {});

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

} // namespace testsupport
