// A program that embeds libVessrin and has functions and classes of its own
// named as some inside the library: the library keeps to its own, and a
// search finds what it finds without them. Only the library's interface is
// used here, as an embedder has no other.

#include "Exec.h"
#include "SearchSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Named as the walk's join of a directory and a name, in the file-system
// layer's namespace, which an embedder shares with the library.
namespace FileSystem {
std::string joinedPath(const std::string&, std::string_view)
{
    return "";
}
} // namespace FileSystem

// Named as the scan's matcher, with a member named as its search.
class NeedleMatcher {
public:
    bool occursIn(const char* begin, const char* end) const;
};

bool NeedleMatcher::occursIn(const char*, const char*) const
{
    return false;
}

TEST(EmbedderNames, ChangeNothingInTheLibrary)
{
    testsupport::TempTree tree;
    tree.file("a.txt", "a needle\n");
    tree.file("sub/b.txt", "needle\n");
    tree.file("c.txt", "hay\n");
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(testsupport::sorted(testsupport::results({tree.root(), {"*.*"}, true, "needle", threads})),
                  testsupport::sorted({tree.path("a.txt"), tree.path("sub/b.txt")}));
    }
}
