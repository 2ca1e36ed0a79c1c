// Micro-benchmarks of the scan, the name matching, the pattern-list split and
// how soon a stopped search ends.
//
// The scan benchmarks read VESSRIN_BENCH_FILE (bench/run.sh passes its 1 GiB
// corpus file); without it they make a 256 MiB text file in the temporary
// folder. The file is read once before timing so that both the scan and the
// plain read run from the page cache, and their GB/s can be set side by side.

#include "Exec.h"
#include "FileSystem.h"
#include "TextSearch.h"
#include "cp.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vessrin::detail; // the library's internals, which this reaches

namespace {

std::string makeTextFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/vessrin-microbench-" + std::to_string(getpid()) + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return "";
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> wordLength(1, 10);
    std::uniform_int_distribution<int> lineLength(1, 4000);
    std::string chunk;
    while (chunk.size() < (8u << 20)) {
        const int words = lineLength(rng) / 6 + 1;
        for (int w = 0; w < words; ++w) {
            for (int n = wordLength(rng); n > 0; --n)
                chunk.push_back(static_cast<char>(letter(rng)));
            chunk.push_back(' ');
        }
        chunk.back() = '\n';
    }
    for (int i = 0; i < 32; ++i)
        std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    return path;
}

struct ScanFile {
    std::string path;
    bool owned = false;
    size_t size = 0;

    ScanFile()
    {
        const char* given = std::getenv("VESSRIN_BENCH_FILE");
        if (given != nullptr && *given != '\0') {
            path = given;
        } else {
            path = makeTextFile();
            owned = true;
        }
        size = plainRead(path); // warms the page cache
    }
    ~ScanFile()
    {
        if (owned)
            std::remove(path.c_str());
    }

    // With `lookAtEachByte`, memchr also runs over each block for a byte
    // that text files do not hold: the least a scan must add to the read.
    static size_t plainRead(const std::string& file, bool lookAtEachByte = false)
    {
        // On a page, as the scan reads: the fastest place to copy to.
        alignas(4096) static char buffer[scanBlockSize];
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            total += static_cast<size_t>(n);
            if (lookAtEachByte && std::memchr(buffer, '\x01', static_cast<size_t>(n)) != nullptr)
                ++total;
        }
        ::close(fd);
        return total;
    }
};

const ScanFile& scanFile()
{
    static const ScanFile file;
    return file;
}

// The reference: open, read every byte in blocks of the scan's size, close.
void PlainRead(benchmark::State& state)
{
    const auto& file = scanFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanFile::plainRead(file.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size));
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of any scan: the plain read, and one pass of memchr over each block.
void PlainReadAndMemchr(benchmark::State& state)
{
    const auto& file = scanFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanFile::plainRead(file.path, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size));
}
BENCHMARK(PlainReadAndMemchr)->Unit(benchmark::kMillisecond)->UseRealTime();

// A string that is nowhere in the file, so every byte is scanned.
void ContainsString(benchmark::State& state, const char* needle)
{
    const auto& file = scanFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(containsString(needle, file.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size));
}
// Rare bytes, then lower-case letters only: the matcher's worst ordinary case.
BENCHMARK_CAPTURE(ContainsString, absent, "Vessrin-absent-QzX9")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ContainsString, absentLetters, "zqjx kvwy")->Unit(benchmark::kMillisecond)->UseRealTime();

// The matcher alone on one block of the scan's size in the cache, as the
// scan sees a block after reading it: with the bytes its table chooses, or
// (fitted) with those the block's own text makes rarest, as in a long file;
// ignoring the case of letters, beside the same string exact; on its widest
// path, or held to a narrower one.
void OccursIn(benchmark::State& state, const char* needle, bool fitted, LetterCase letters,
              NeedleMatcher::Path widest = NeedleMatcher::Path::avx2)
{
    if (widest > NeedleMatcher::widestAvailable()) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const auto& file = scanFile();
    std::vector<char> block(scanBlockSize);
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? 0 : ::read(fd, block.data(), block.size());
    if (fd >= 0)
        ::close(fd);
    block.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const std::string text(needle);
    NeedleMatcher::useAtMost(widest);
    NeedleMatcher matcher(text, letters);
    NeedleMatcher::useAtMost(NeedleMatcher::Path::avx2);
    if (fitted)
        matcher.adaptTo(block.data(), block.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(matcher.occursIn(block.data(), block.data() + block.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK_CAPTURE(OccursIn, absent, "Vessrin-absent-QzX9", false, LetterCase::exact);
BENCHMARK_CAPTURE(OccursIn, absentFitted, "Vessrin-absent-QzX9", true, LetterCase::exact);
BENCHMARK_CAPTURE(OccursIn, absentLetters, "zqjx kvwy", false, LetterCase::exact);
BENCHMARK_CAPTURE(OccursIn, absentSse2, "Vessrin-absent-QzX9", false, LetterCase::exact, NeedleMatcher::Path::sse2);
BENCHMARK_CAPTURE(OccursIn, absentMemchr, "Vessrin-absent-QzX9", false, LetterCase::exact, NeedleMatcher::Path::memchr);
BENCHMARK_CAPTURE(OccursIn, absentCaseless, "Vessrin-absent-QzX9", false, LetterCase::ignored);
BENCHMARK_CAPTURE(OccursIn, absentFittedCaseless, "Vessrin-absent-QzX9", true, LetterCase::ignored);
BENCHMARK_CAPTURE(OccursIn, absentLettersCaseless, "zqjx kvwy", false, LetterCase::ignored);

void Match(benchmark::State& state)
{
    struct Case {
        const char* name;
        const char* pattern;
    };
    static const Case cases[] = {
        {"main.c", "*.*"},
        {"main.c", "*.c"},
        {"main.c", "*.h"},
        {"Makefile", "Makefile"},
        {"Kconfig.debug", "Kconfig.*"},
        {"a.tar.gz", "*.gz"},
        {"README", "*.txt"},
        {"drivers.c", "notes.*"},
    };
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto& c : cases)
        inputs.emplace_back(c.name, c.pattern);
    for (auto _ : state)
        for (const auto& [name, pattern] : inputs)
            benchmark::DoNotOptimize(match(name, pattern));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(Match);

void GetFilePatterns(benchmark::State& state)
{
    const std::string list = "*.c#*.h#*.S#Makefile#Kconfig.*#*.txt#*.rst#*.c#*.dts";
    for (auto _ : state)
        benchmark::DoNotOptimize(cli::getFilePatterns(list));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(GetFilePatterns);

} // namespace

// How long a search of VESSRIN_BENCH_TREE (bench/run.sh passes the Linux
// tree) takes to end once stopped, on every core: from the callback at the
// first result of a text in nearly every file, or from another thread while
// the scan of an absent text is under way; and a search of
// VESSRIN_BENCH_LARGE (a folder of one 1 GiB file), on one worker, stopped
// from another thread within the scan of that file; and one of
// VESSRIN_BENCH_WIDE (300,000 long names in one directory), on one worker,
// stopped from another thread while that directory is listed. The time is
// from stop to the return of searchEach, which has joined every thread by then.
enum class StopAt { firstResult, scanOfTree, scanOfLargeFile, listingOfWideDirectory };
void StopLatency(benchmark::State& state, StopAt at)
{
    const bool fromCallback = at == StopAt::firstResult;
    const bool oneWorker = at == StopAt::scanOfLargeFile || at == StopAt::listingOfWideDirectory;
    const char* const variable = at == StopAt::scanOfLargeFile          ? "VESSRIN_BENCH_LARGE"
                                 : at == StopAt::listingOfWideDirectory ? "VESSRIN_BENCH_WIDE"
                                                                        : "VESSRIN_BENCH_TREE";
    const char* tree = std::getenv(variable);
    if (tree == nullptr) {
        state.SkipWithError((std::string(variable) + " is not set").c_str());
        return;
    }
    for (auto _ : state) {
        TextSearch search;
        search.addFilePatterns("*.*");
        search.setRecur(true);
        // One worker for the large file (shared by every core, its cached
        // scan can end before the stop comes), and for the wide directory,
        // whose listing is what the stop meets.
        search.setThreadCount(oneWorker ? 1 : std::max(2, TextSearch::coresToRunOn()));
        search.setRootQuietly(tree);
        search.setSearchPatterns(fromCallback ? "#include" : "Vessrin-absent-QzX9");
        std::chrono::steady_clock::time_point stopped;
        std::thread stopper;
        if (!fromCallback)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                stopped = std::chrono::steady_clock::now();
                search.stop();
            });
        const SearchEnd end = search.searchEach([&](const std::string&) {
            if (fromCallback && stopped == std::chrono::steady_clock::time_point()) {
                stopped = std::chrono::steady_clock::now();
                search.stop();
            }
        });
        const auto ended = std::chrono::steady_clock::now();
        if (stopper.joinable())
            stopper.join();
        if (end != SearchEnd::stopped) {
            state.SkipWithError("the search ended before it was stopped");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(ended - stopped).count());
    }
}
BENCHMARK_CAPTURE(StopLatency, fromCallback, StopAt::firstResult)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(StopLatency, fromAnotherThread, StopAt::scanOfTree)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(StopLatency, inALargeFile, StopAt::scanOfLargeFile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(StopLatency, inAWideDirectory, StopAt::listingOfWideDirectory)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

BENCHMARK_MAIN();
