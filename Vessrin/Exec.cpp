#include "Exec.h"

#include "FileSystem.h"

#include <string>

TextSearch::TextSearch() : mgr(&in), t(&in, &out) {}

void TextSearch::startSearch()
{
    // One root for both stages, open before either starts: the scan reads
    // the tree the listing saw, even if the root's path leads elsewhere since.
    const FileSystem::Root root(mgr.getRoot());
    mgr.search(root);
    t.start(root);
}

std::string TextSearch::getResult()
{
    return out.hasmore() ? out.get() : std::string();
}
