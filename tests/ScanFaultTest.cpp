// Files that change between the listing and the scan. The pipeline's pieces
// are driven directly: the finder fills the input queue, the test changes
// the tree, then the worker pool scans what was listed.

#include "FileMgr.h"
#include "FileResultQueue.h"
#include "FileSystem.h"
#include "SearchFileSystem.h"
#include "SearchSupport.h"
#include "TestSupport.h"
#include "TextSearchAsynch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::drain;
using testsupport::sorted;
using testsupport::TempTree;

struct Change {
    const char* name;    // the listed file, below the root
    const char* content; // what it holds when listed
    std::function<void(TempTree&, const std::string& path)> change;
    bool found; // a result of the scan after the change
};

TEST(ScanFault, FilesChangedBetweenListingAndScan)
{
    const Change changes[] = {
        {"kept.txt", "a needle here\n", [](TempTree&, const std::string&) {}, true},
        {"deleted.txt", "needle\n", [](TempTree&, const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); },
         false},
        {"to-dir.txt", "needle\n",
         [](TempTree& tree, const std::string& p) {
             ASSERT_EQ(std::remove(p.c_str()), 0);
             tree.file("r/to-dir.txt/inner.txt", "needle\n");
         },
         false},
        {"emptied.txt", "needle\n", [](TempTree&, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); },
         false},
        {"cut-after.txt", "needle\nand more lines\n",
         [](TempTree&, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 7), 0); }, true},
        {"cut-before.txt", "first line\nneedle\n",
         [](TempTree&, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 5), 0); }, false},
        {"grown.txt", "nothing\n",
         [](TempTree& tree, const std::string&) { tree.file("r/grown.txt", "nothing\nneedle\n"); }, true},
        {"to-fifo.txt", "needle\n",
         [](TempTree&, const std::string& p) {
             ASSERT_EQ(std::remove(p.c_str()), 0);
             ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
         },
         false},
        {"to-socket.txt", "needle\n",
         [](TempTree&, const std::string& p) {
             ASSERT_EQ(std::remove(p.c_str()), 0);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(p.size(), sizeof address.sun_path);
             p.copy(address.sun_path, p.size());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(fd);
         },
         false},
        // A device that never ends: the scan must not read it for ever.
        {"to-zero.txt", "needle\n",
         [](TempTree&, const std::string& p) {
             ASSERT_EQ(std::remove(p.c_str()), 0);
             ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0);
         },
         false},
    };

    TempTree tree;
    for (const auto& c : changes)
        tree.file(std::string("r/") + c.name, c.content);
    const std::string root = tree.path("r");

    FileResultQueue in, out;
    FileMgr finder(&in);
    finder.setRoot(root);
    finder.addPattern("*.txt");
    finder.search();
    ASSERT_EQ(in.pending(), std::size(changes));

    std::vector<std::string> expected;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change(tree, tree.path(std::string("r/") + c.name));
        if (c.found)
            expected.push_back(root + "/" + c.name);
    }
    std::sort(expected.begin(), expected.end());

    TextSearchAsynch workers(&in, &out, "needle", 4);
    workers.start();
    EXPECT_EQ(sorted(drain(out)), expected);
    EXPECT_FALSE(in.hasmore());
}

// A terminal where a file was listed is opened before its type can be told:
// it must not become the controlling terminal of a process that has none,
// nor hold up the worker, and is then passed over. (A pseudo-terminal opens
// only below the system's own folder of them, which is the root here.)
TEST(ScanFault, ATerminalInPlaceOfAFileIsNeitherTakenNorRead)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    const std::string terminal = ::ptsname(master);
    const std::string outcome = testsupport::runInChild([&] {
        if (::setsid() < 0)
            return std::string("cannot start a session");
        FileResultQueue in, out;
        in.save(terminal);
        const FileSystem::Root root(FileSystem::Path::getPath(terminal));
        TextSearchAsynch(&in, &out, "needle", 1).start(root);
        const int controlling = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
        return std::to_string(out.queueSize()) + " results, " +
               (controlling < 0 ? "no controlling terminal" : "a controlling terminal");
    });
    ::close(master);
    EXPECT_EQ(outcome, "0 results, no controlling terminal");
}

} // namespace
