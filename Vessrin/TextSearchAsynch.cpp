#include "TextSearchAsynch.h"

#include "FileSystem.h"
#include "TextSearch.h"

#include <algorithm>
#include <system_error>
#include <utility>

TextSearchAsynch::TextSearchAsynch() : threadCount(0), in(nullptr), out(nullptr) {}

TextSearchAsynch::TextSearchAsynch(IExchange* _in, IExchange* _out) : TextSearchAsynch(_in, _out, "", 1) {}

TextSearchAsynch::TextSearchAsynch(IExchange* _in, IExchange* _out, std::string _pattern, int _threadCount)
    : threadCount(_threadCount),
      in(_in),
      out(_out),
      pattern(std::move(_pattern))
{
}

TextSearchAsynch::~TextSearchAsynch()
{
    joinAll();
}

void TextSearchAsynch::setThreadCount(int input)
{
    threadCount = input;
}

void TextSearchAsynch::setPattern(std::string input)
{
    pattern = std::move(input);
}

void TextSearchAsynch::setRoot(std::string input)
{
    root = std::move(input);
}

void TextSearchAsynch::start()
{
    if (in == nullptr || out == nullptr || threadCount <= 0)
        return;
    const auto pending = in->pending();
    const auto workers = std::min(static_cast<std::size_t>(threadCount), pending);
    if (workers == 0)
        return;
    // Small enough that the last batches still spread over every worker.
    const auto batch = std::clamp<std::size_t>(pending / workers / 64, 1, 16);
    // Open before the workers start, so that each holds it.
    const FileSystem::Root below(root);
    try {
        for (std::size_t i = 0; i < workers; ++i)
            tpool.emplace_back(&TextSearchAsynch::search, this, batch, &below);
    } catch (const std::system_error&) {
        // The system ran out of threads: those already running take all the
        // work. Without any, the failure is the caller's to see.
        if (tpool.empty())
            throw;
    }
    joinAll();
    // Cleared so that a second start runs afresh.
    tpool.clear();
}

void TextSearchAsynch::search(std::size_t batch, const FileSystem::Root* below)
{
    FileSystem::detachDescriptorTable();
    const SubstringFinder finder(pattern);
    std::vector<char> buffer;
    std::vector<std::string> files;
    for (in->getSome(batch, files); !files.empty(); in->getSome(batch, files))
        for (auto& file : files)
            if (fileContains(finder, file, buffer, below))
                out->save(std::move(file));
}

void TextSearchAsynch::joinAll()
{
    for (auto& worker : tpool)
        if (worker.joinable())
            worker.join();
}
