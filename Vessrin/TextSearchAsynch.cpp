#include "TextSearchAsynch.h"

#include "FileSystem.h"
#include "FirstFailure.h"
#include "SharedScans.h"
#include "TextSearch.h"
#include "Unreadable.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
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

int TextSearchAsynch::getThreadCount() const
{
    return threadCount;
}

void TextSearchAsynch::setUnreadableLog(UnreadableLog* input)
{
    unreadableLog = input;
}

void TextSearchAsynch::setPattern(std::string input)
{
    pattern = std::move(input);
}

void TextSearchAsynch::setIgnoreCase(bool input)
{
    ignoreCase = input;
}

void TextSearchAsynch::start()
{
    run(nullptr);
}

void TextSearchAsynch::start(const FileSystem::Root& below)
{
    run(&below);
}

void TextSearchAsynch::run(const FileSystem::Root* below)
{
    if (in == nullptr || out == nullptr || threadCount <= 0)
        return;
    const auto pending = in->pending();
    if (pending == 0)
        return;
    // Fewer files than workers still keep as many as there are cores: they
    // share the scan of a large file.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const auto workers = std::min(static_cast<std::size_t>(threadCount), std::max(pending, cores));
    // Small enough that the last batches still spread over every worker.
    const auto batch = std::clamp<std::size_t>(pending / workers / 64, 1, 16);
    FirstFailure failure;
    SharedScans shared(workers);
    tpool.reserve(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i)
            tpool.emplace_back([this, batch, below, &shared, &failure] {
                FileSystem::detachDescriptorTable(below);
                search(batch, below, shared, failure);
            });
    } catch (const std::system_error&) {
        // The system refuses threads (at its limit, or in a sandbox): those
        // already running take all the work; without any, this thread does.
        if (tpool.empty())
            search(batch, below, shared, failure);
    } catch (...) {
        // The workers already running stop; the caller sees why.
        failure.keepCurrent();
    }
    joinAll();
    // Cleared so that a second start runs afresh.
    tpool.clear();
    failure.rethrow();
}

// A worker that fails ends, and the others stop after the file at hand:
// without it the answer would be incomplete.
void TextSearchAsynch::search(std::size_t batch, const FileSystem::Root* below, SharedScans& shared,
                              FirstFailure& failure)
{
    try {
        SharedScans::Member member(shared);
        const NeedleMatcher matcher(pattern, ignoreCase ? LetterCase::ignored : LetterCase::exact);
        std::vector<char> buffer;
        std::vector<std::string> files;
        int unreadable = 0;
        for (in->getSome(batch, files); !files.empty(); in->getSome(batch, files))
            for (auto& file : files) {
                if (failure.happened())
                    return;
                shared.help(matcher, buffer, below);
                if (shared.fileContains(matcher, file, buffer, below, unreadable))
                    out->save(std::move(file));
                else if (unreadable != 0 && unreadableLog != nullptr && !FileSystem::isLeftOutByDesign(unreadable))
                    unreadableLog->add(std::move(file), unreadable);
            }
        member.finish(matcher, buffer, below);
    } catch (...) {
        failure.keepCurrent();
    }
}

void TextSearchAsynch::joinAll()
{
    for (auto& worker : tpool)
        if (worker.joinable())
            worker.join();
}
