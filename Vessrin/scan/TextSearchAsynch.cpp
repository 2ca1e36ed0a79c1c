#include "TextSearchAsynch.h"

#include "FileBatch.h"
#include "FirstFailure.h"
#include "LineResults.h"
#include "SearchFileSystem.h"
#include "SharedScans.h"
#include "TextSearch.h"
#include "Unreadable.h"

#include <algorithm>
#include <utility>

// The worker pool is the door to the scan, which is the library's own.
using namespace vessrin::detail;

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
    tpool.joinAll();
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

void TextSearchAsynch::setStopSignal(const std::atomic<bool>* signal)
{
    stopSignal = signal;
}

void TextSearchAsynch::setLineMode(const vessrin::detail::LineLimits* limits, vessrin::detail::LineResults* into)
{
    lineLimits = limits;
    lineResults = into;
}

void TextSearchAsynch::start()
{
    begin();
    finish();
}

void TextSearchAsynch::start(const FileSystem::Root& root)
{
    begin(root);
    finish();
}

void TextSearchAsynch::begin()
{
    launch(nullptr);
}

void TextSearchAsynch::begin(const FileSystem::Root& root)
{
    launch(&root);
}

void TextSearchAsynch::launch(const FileSystem::Root* root)
{
    failure = std::make_unique<FirstFailure>();
    below = root;
    scanInFinish = false;
    wanted = in == nullptr || out == nullptr || threadCount <= 0 || in->pending() == 0
                 ? 0
                 : std::min(static_cast<std::size_t>(threadCount), mostWorkers);
    started = 0;
    taken = 0;
    if (wanted == 0) {
        if (out != nullptr)
            out->endFilling();
        if (lineResults != nullptr)
            lineResults->endFilling();
        return;
    }
    shared = std::make_unique<SharedScans>(
        wanted.load(), [this](std::size_t helpers) { grow(helpers); }, stopSignal);
    running = 1;
    try {
        CheckedLock lock(grower);
        started = 1;
        if (!startWorker()) {
            // The system refuses threads (at its limit, or in a sandbox): the
            // calling thread is the one worker, in finish.
            wanted = 1;
            shared = std::make_unique<SharedScans>(1, nullptr, stopSignal);
            scanInFinish = true;
        }
    } catch (...) {
        // Not even one thread: the failure is the caller's to see.
        running = 0;
        out->endFilling();
        if (lineResults != nullptr)
            lineResults->endFilling();
        failure->keepCurrent();
    }
}

bool TextSearchAsynch::startWorker()
{
    return tpool.start([this] { work(); });
}

void TextSearchAsynch::finish()
{
    if (scanInFinish) {
        scanInFinish = false;
        search();
    }
    // Emptied so that a second start runs afresh, and a second finish
    // neither scans nor throws again.
    tpool.joinAll();
    shared.reset();
    below = nullptr;
    if (const auto failed = std::move(failure))
        failed->rethrow();
}

// A thread of the pool holds none of its caller's descriptors, only the root.
void TextSearchAsynch::work()
{
    FileSystem::detachDescriptorTable(below);
    search();
}

// A worker that fails ends, and the others stop after the file at hand:
// without it the answer would be incomplete.
void TextSearchAsynch::search()
{
    try {
        SharedScans::Member member(*shared);
        const NeedleMatcher matcher(pattern, ignoreCase ? LetterCase::ignored : LetterCase::exact);
        ScanBuffer buffer;
        // The worker's files opened, and their starts read, a batch at a
        // time, where the scan reads them (no ring is made for the others).
        const bool readsFiles = lineResults == nullptr && !pattern.empty() && pattern.find('\n') == std::string::npos;
        FileSystem::FileBatch opens(readsFiles ? below : nullptr);
        const bool batched = opens.batches();
        std::vector<std::string> files;
        const auto stopped = [this] {
            return failure->happened() || (stopSignal != nullptr && stopSignal->load(std::memory_order_relaxed));
        };
        // Small enough that the last batches still spread over every worker.
        constexpr std::size_t batch = FileSystem::FileBatch::most;
        int unreadable = 0;
        // Started for a large file, perhaps: its ranges come before paths.
        shared->help(matcher, buffer, below);
        while (!stopped() && in->getSome(batch, wanted.load(std::memory_order_relaxed), files)) {
            const auto takenNow = taken.fetch_add(files.size(), std::memory_order_relaxed) + files.size();
            const auto most = takenNow < youngPaths
                                  ? std::clamp<std::size_t>(wanted.load(std::memory_order_relaxed) / 2, 1, youngWorkers)
                                  : wanted.load(std::memory_order_relaxed);
            // Paths come faster than this worker takes them one by one.
            if (started.load(std::memory_order_relaxed) < most && files.size() > 1 && in->hasmore())
                grow(1);
            if (batched)
                opens.open(files, skipsHoles(matcher), scanBlockSize);
            for (std::size_t i = 0; i < files.size(); ++i) {
                auto& file = files[i];
                if (stopped())
                    break;
                shared->help(matcher, buffer, below);
                if (lineResults != nullptr) {
                    // A file whose lines were found may still have failed to be read whole.
                    scanLines(matcher, file, buffer, unreadable);
                } else if (shared->fileContains(matcher, file, buffer, below, unreadable,
                                                batched ? opens.take(i).get() : nullptr)) {
                    out->save(std::move(file));
                    continue;
                }
                if (unreadable != 0 && unreadableLog != nullptr && !FileSystem::isLeftOutByDesign(unreadable))
                    unreadableLog->add(std::move(file), unreadable);
            }
        }
        member.finish(matcher, buffer, below);
    } catch (...) {
        failure->keepCurrent();
        // The others may be waiting for paths that will not come now.
        in->endFilling();
    }
    workerEnds();
}

void TextSearchAsynch::scanLines(const NeedleMatcher& matcher, std::string& file, ScanBuffer& buffer, int& unreadable)
{
    vessrin::detail::FileLines found;
    shared->fileLines(matcher, file, buffer, below, *lineLimits, found.found, unreadable);
    if (found.found.count == 0)
        return;
    // The path stays for the unreadable log, if the file was not read whole.
    found.path = file;
    lineResults->save(std::move(found));
}

void TextSearchAsynch::grow(std::size_t more)
{
    CheckedLock lock(grower);
    for (; more > 0 && started < wanted; --more) {
        // Counted first: this worker runs, so the count cannot reach zero meanwhile.
        ++running;
        bool startedOne = false;
        try {
            startedOne = startWorker();
        } catch (...) {
        }
        if (startedOne) {
            ++started;
        } else {
            // Out of threads (or memory for one): those running take all the work.
            --running;
            wanted = started.load();
        }
    }
}

void TextSearchAsynch::workerEnds()
{
    if (running.fetch_sub(1) != 1)
        return;
    out->endFilling();
    if (lineResults != nullptr)
        lineResults->endFilling();
}
