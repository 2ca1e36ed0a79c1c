#include "Exec.h"

TextSearch::TextSearch() : mgr(&in), t(&in, &out) {}

void TextSearch::startSearch()
{
    mgr.search();
    t.start();
}

std::string TextSearch::getResult()
{
    return out.hasmore() ? out.get() : std::string();
}
