#include "PatternLookup.h"

#include "AsciiCase.h"
#include "FileSystem.h"
#include "GlobSet.h"
#include "PathText.h"

#include <algorithm>
#include <utility>

namespace FileSystem {

namespace {

unsigned char folded(char c)
{
    return static_cast<unsigned char>(vessrin::detail::asciiLower(c));
}

} // namespace

std::uint64_t PatternLookup::KeyTable::hashOf(std::string_view key) const
{
    // FNV-1a, over the folded bytes where case does not count.
    std::uint64_t hash = 14695981039346656037u;
    if (foldsCase_)
        for (const char c : key)
            hash = (hash ^ folded(c)) * 1099511628211u;
    else
        for (const char c : key)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    // Keys that differ in their last bytes alone (ext0001, ext0002, ...)
    // would crowd together in the low bits without mixing the high ones in.
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9u;
    return hash ^ (hash >> 32);
}

bool PatternLookup::KeyTable::equal(std::string_view a, std::string_view b) const
{
    if (!foldsCase_)
        return a == b;
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

std::size_t PatternLookup::KeyTable::slotFor(std::string_view key, std::uint64_t hash) const
{
    const std::size_t mask = slots_.size() - 1;
    // The high half tells keys apart; the low half places them.
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (auto i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.key == none || (slot.tag == tag && equal(keys_[slot.key], key)))
            return i;
    }
}

template <typename KeyOf> void PatternLookup::KeyTable::build(const Indices& holders, KeyOf keyOf)
{
    std::size_t size = 8;
    while (size < 2 * holders.size())
        size *= 2;
    slots_.assign(size, Slot{});
    keys_.clear();
    std::vector<std::uint32_t> keyOfHolder(holders.size());
    std::vector<std::uint32_t> counts;
    for (std::size_t h = 0; h < holders.size(); ++h) {
        const std::string_view key = keyOf(holders[h]);
        const auto hash = hashOf(key);
        Slot& slot = slots_[slotFor(key, hash)];
        if (slot.key == none) {
            slot = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(keys_.size())};
            keys_.push_back(key);
            counts.push_back(0);
        }
        ++counts[slot.key];
        keyOfHolder[h] = slot.key;
    }
    // Each key's run follows the one before; the holders, in their order,
    // then fill each run in ascending order.
    runs_.assign(keys_.size() + 1, 0);
    for (std::size_t k = 0; k < keys_.size(); ++k)
        runs_[k + 1] = runs_[k] + counts[k];
    indices_.resize(holders.size());
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t h = 0; h < holders.size(); ++h) {
        const auto k = keyOfHolder[h];
        indices_[runs_[k] + counts[k]++] = holders[h];
    }
}

PatternLookup::KeyTable::Run PatternLookup::KeyTable::find(std::string_view key) const
{
    if (indices_.empty())
        return {nullptr, nullptr};
    const auto k = slots_[slotFor(key, hashOf(key))].key;
    if (k == none)
        return {nullptr, nullptr};
    return {indices_.data() + runs_[k], indices_.data() + runs_[k + 1]};
}

PatternLookup::PatternLookup(std::vector<std::string> patterns, std::shared_ptr<const vessrin::detail::GlobSet> globs)
    : patterns_(std::move(patterns)),
      globs_(globs != nullptr && !globs->empty() ? std::move(globs) : nullptr)
{
    namePatterns_ = makeNamePatterns(patterns_);
    // The keys are made first: the tables then point into a string that stays.
    extensionAt_.reserve(patterns_.size() + 1);
    extensionAt_.push_back(0);
    for (const auto& pattern : patterns_) {
        extensions_ += Path::getExt(pattern);
        extensionAt_.push_back(static_cast<std::uint32_t>(extensions_.size()));
    }
    Indices names, extensions, baseNames;
    names.reserve(patterns_.size());
    for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
        const auto& pattern = patterns_[i];
        // The rules of match: the whole name; every name; the extension
        // after "*."; the base name after ".*". A pattern may hold several.
        if (pattern == "*.*") {
            everything_.push_back(i);
            continue;
        }
        names.push_back(i);
        if (pattern.find("*.") != std::string::npos)
            extensions.push_back(i);
        if (pattern.find(".*") != std::string::npos)
            baseNames.push_back(i);
    }
    byName_.build(names, [this](std::uint32_t i) { return std::string_view(patterns_[i]); });
    byExtension_.build(extensions, [this](std::uint32_t i) {
        return std::string_view(extensions_).substr(extensionAt_[i], extensionAt_[i + 1] - extensionAt_[i]);
    });
    byBaseName_.build(baseNames, [this](std::uint32_t i) { return baseNameOf(patterns_[i]); });
}

void PatternLookup::select(std::string_view input, std::vector<std::uint32_t>& selected) const
{
    const auto first = selected.size();
    int sources = 0;
    const auto add = [&](KeyTable::Run run) {
        if (run.empty())
            return;
        selected.insert(selected.end(), run.begin, run.end);
        ++sources;
    };
    add(byName_.find(input));
    if (!byExtension_.empty())
        add(byExtension_.find(extensionOf(input)));
    if (!byBaseName_.empty())
        add(byBaseName_.find(baseNameOf(input)));
    if (!everything_.empty())
        add({everything_.data(), everything_.data() + everything_.size()});
    // Each table's run is ascending; a pattern of two kinds may come twice.
    if (sources > 1) {
        const auto from = selected.begin() + static_cast<std::ptrdiff_t>(first);
        std::sort(from, selected.end());
        selected.erase(std::unique(from, selected.end()), selected.end());
    }
}

bool PatternLookup::selectsAny(std::string_view input) const
{
    if (!everything_.empty() || !byName_.find(input).empty())
        return true;
    return (!byExtension_.empty() && !byExtension_.find(extensionOf(input)).empty()) ||
           (!byBaseName_.empty() && !byBaseName_.find(baseNameOf(input)).empty());
}

bool PatternLookup::needsDirectory() const
{
    return globs_ != nullptr && globs_->needsPaths();
}

std::vector<std::string> PatternLookup::selectFrom(std::vector<std::string> entries, std::string_view directory) const
{
    if (patterns_.size() == 1 && globs_ == nullptr) {
        if (everything_.empty())
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const std::string& entry) { return !selectsAny(componentOf(entry)); }),
                          entries.end());
        return entries;
    }
    // Each pattern that selects an entry, with the entry: ordered by pattern
    // and then by place in the listing, they are the answer.
    // A name the globs alone select comes after the patterns' own.
    const auto byGlobs = static_cast<std::uint32_t>(patterns_.size());
    const bool globsSelectAll = globs_ != nullptr && patterns_.empty() && !globs_->selects();
    std::vector<std::uint64_t> selections;
    std::vector<std::uint32_t> selected;
    std::string path;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const std::string_view name = componentOf(entries[i]);
        auto verdict = vessrin::detail::GlobSet::Verdict::unselected;
        if (globs_ != nullptr) {
            if (globs_->needsPaths())
                path.assign(directory).append(directory.empty() ? "" : "/").append(name);
            verdict = globs_->judge(name, path);
            if (verdict == vessrin::detail::GlobSet::Verdict::excluded)
                continue;
        }
        selected.clear();
        select(name, selected);
        if (selected.empty() && (verdict == vessrin::detail::GlobSet::Verdict::selected || globsSelectAll))
            selected.push_back(byGlobs);
        for (const auto pattern : selected)
            selections.push_back(std::uint64_t{pattern} << 32 | i);
    }
    std::sort(selections.begin(), selections.end());
    // An entry is copied for each pattern but the last that selects it, and
    // moved for that one.
    std::vector<std::uint32_t> uses(entries.size(), 0);
    for (const auto selection : selections)
        ++uses[static_cast<std::uint32_t>(selection)];
    std::vector<std::string> matches;
    matches.reserve(selections.size());
    for (const auto selection : selections) {
        const auto entry = static_cast<std::uint32_t>(selection);
        if (--uses[entry] == 0)
            matches.push_back(std::move(entries[entry]));
        else
            matches.push_back(entries[entry]);
    }
    return matches;
}

} // namespace FileSystem
