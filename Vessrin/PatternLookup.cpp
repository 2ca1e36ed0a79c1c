#include "PatternLookup.h"

#include "FileSystem.h"
#ifdef VESSRIN_WIN32_BACKEND
#include "FileSystemWin32.h"
#endif

#include <algorithm>
#include <utility>

namespace FileSystem {

namespace {

// Case folds the ASCII letters only, whatever the locale.
unsigned char folded(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

} // namespace

std::size_t PatternLookup::FoldedHash::operator()(std::string_view text) const noexcept
{
    // FNV-1a over the folded bytes.
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : text)
        hash = (hash ^ folded(c)) * 1099511628211u;
    return static_cast<std::size_t>(hash);
}

bool PatternLookup::FoldedEqual::operator()(std::string_view a, std::string_view b) const noexcept
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

PatternLookup::PatternLookup(std::vector<std::string> patterns) : patterns_(std::move(patterns))
{
#ifdef VESSRIN_WIN32_BACKEND
    namePatterns_ = std::make_shared<const NamePatterns>(patterns_);
#endif
    // The keys are made first: the tables then point into strings that stay.
    extensions_.reserve(patterns_.size());
    baseNames_.reserve(patterns_.size());
    for (const auto& pattern : patterns_) {
        extensions_.push_back(Path::getExt(pattern));
        baseNames_.push_back(Path::getName(pattern, false));
    }
    byName_.reserve(patterns_.size());
    byExtension_.reserve(patterns_.size());
    byBaseName_.reserve(patterns_.size());
    for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
        const auto& pattern = patterns_[i];
        // The rules of match: the whole name; every name; the extension
        // after "*."; the base name after ".*". A pattern may hold several.
        if (pattern == "*.*") {
            everything_.push_back(i);
            continue;
        }
        byName_[pattern].push_back(i);
        if (pattern.find("*.") != std::string::npos)
            byExtension_[extensions_[i]].push_back(i);
        if (pattern.find(".*") != std::string::npos)
            byBaseName_[baseNames_[i]].push_back(i);
    }
}

void PatternLookup::select(std::string_view input, std::vector<std::uint32_t>& selected) const
{
    const auto first = selected.size();
    int sources = 0;
    const auto add = [&](const Indices& indices) {
        selected.insert(selected.end(), indices.begin(), indices.end());
        ++sources;
    };
    if (const auto found = byName_.find(input); found != byName_.end())
        add(found->second);
    if (!byExtension_.empty())
        if (const auto found = byExtension_.find(extensionOf(input)); found != byExtension_.end())
            add(found->second);
    if (!byBaseName_.empty())
        if (const auto found = byBaseName_.find(baseNameOf(input)); found != byBaseName_.end())
            add(found->second);
    if (!everything_.empty())
        add(everything_);
    // Each table's list is ascending; a pattern of two kinds may come twice.
    if (sources > 1) {
        const auto from = selected.begin() + static_cast<std::ptrdiff_t>(first);
        std::sort(from, selected.end());
        selected.erase(std::unique(from, selected.end()), selected.end());
    }
}

bool PatternLookup::selectsAny(std::string_view input) const
{
    if (!everything_.empty() || byName_.count(input) != 0)
        return true;
    return (!byExtension_.empty() && byExtension_.count(extensionOf(input)) != 0) ||
           (!byBaseName_.empty() && byBaseName_.count(baseNameOf(input)) != 0);
}

std::vector<std::string> PatternLookup::selectFrom(std::vector<std::string> entries) const
{
    if (patterns_.size() == 1) {
        if (everything_.empty())
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const std::string& entry) { return !selectsAny(componentOf(entry)); }),
                          entries.end());
        return entries;
    }
    // Each pattern that selects an entry, with the entry: ordered by pattern
    // and then by place in the listing, they are the answer.
    std::vector<std::uint64_t> selections;
    std::vector<std::uint32_t> selected;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        selected.clear();
        select(componentOf(entries[i]), selected);
        for (const auto pattern : selected)
            selections.push_back(std::uint64_t{pattern} << 32 | i);
    }
    std::sort(selections.begin(), selections.end());
    std::vector<std::string> matches;
    matches.reserve(selections.size());
    for (const auto selection : selections)
        matches.push_back(entries[static_cast<std::uint32_t>(selection)]);
    return matches;
}

} // namespace FileSystem
