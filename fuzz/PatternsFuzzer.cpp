// Fuzzes cli::getFilePatterns against a model of the splitting rule written
// here: scanning left to right, a '#' ends the current pattern unless it
// comes right after the '#' that ended the previous one (then it is the
// first character of the next pattern). The result is sorted byte-wise and
// free of duplicates.

#include "cp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> model(const std::string& input)
{
    std::vector<std::string> patterns;
    std::string current;
    bool justCut = false;
    for (char c : input) {
        if (c == '#' && !justCut) {
            patterns.push_back(current);
            current.clear();
            justCut = true;
        } else {
            current += c;
            justCut = false;
        }
    }
    patterns.push_back(current);
    std::sort(patterns.begin(), patterns.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    return patterns;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> got = cli::getFilePatterns(input);
    if (got != model(input)) {
        std::fprintf(stderr, "mismatch for an input of %zu bytes:", size);
        for (unsigned char c : input)
            std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\n");
        std::abort();
    }
    return 0;
}
