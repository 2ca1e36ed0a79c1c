#include "Exec.h"

#include <string>

TextSearch::TextSearch() : mgr(&in), t(&in, &out) {}

void TextSearch::startSearch()
{
    mgr.search();
    // The workers open what the finder listed below the same root.
    t.setRoot(mgr.getRoot());
    t.start();
}

std::string TextSearch::getResult()
{
    return out.hasmore() ? out.get() : std::string();
}
