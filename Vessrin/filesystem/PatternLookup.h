#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vessrin::detail {
class GlobSet;
}

namespace FileSystem {

// The patterns as a backend applies them itself, where it does: the Win32
// find functions' wildcards on the long names (win32/FileSystemWin32.h).
// Over POSIX the lookup's own tables serve, and there is none.
class NamePatterns;
// Each backend makes its own from a search's patterns (null over POSIX).
std::shared_ptr<const NamePatterns> makeNamePatterns(const std::vector<std::string>& patterns);

// The file-name patterns of one search, taken apart once, so that testing a
// name against all of them costs about as much as against one. Under the
// rules of `match` a pattern selects a name by at most three keys: the whole
// name, its extension (in any letter case) and its base name; "*.*" selects
// every name. The lookup keeps one table per key, from the key to the
// patterns that hold it, and answers exactly what `match` answers for each
// pattern.
//
// Beside the patterns, shell globs may select names too (GlobSet.h): a name
// either selects is listed, once for each pattern that selects it or else
// once, and none that a "!" glob excludes. With no pattern and no selecting
// glob, every name that no glob excludes is listed.
class PatternLookup {
public:
    explicit PatternLookup(std::vector<std::string> patterns,
                           std::shared_ptr<const vessrin::detail::GlobSet> globs = nullptr);
    // The tables point into the patterns it holds.
    PatternLookup(const PatternLookup&) = delete;
    PatternLookup& operator=(const PatternLookup&) = delete;

    const std::vector<std::string>& patterns() const { return patterns_; }

    // The same patterns as the backend applies them itself (see
    // NamePatterns); only a backend that makes them asks for them.
    const NamePatterns& namePatterns() const { return *namePatterns_; }

    // Appends to `selected` the index of each pattern that selects `input`
    // (as `match(input, pattern)` would), in ascending order, each once.
    void select(std::string_view input, std::vector<std::uint32_t>& selected) const;

    // The regular files of one directory, `entries` in listing order, that
    // the patterns select, pattern by pattern: a name comes once for each
    // pattern that selects it; then those the globs alone select. A pattern
    // sees an entry's name after its last separator, as Path::getName gives
    // it; a glob the name, or `directory` (the directory's path below the
    // root, "" for the root itself), "/" and the name.
    std::vector<std::string> selectFrom(std::vector<std::string> entries, std::string_view directory = {}) const;
    // Whether selectFrom needs the directory below the root.
    bool needsDirectory() const;

    // Whether some pattern selects `input`, a name without a directory.
    bool selectsAny(std::string_view input) const;

private:
    using Indices = std::vector<std::uint32_t>;

    // One key of each pattern that has one, to the patterns that hold it:
    // an open-addressed table whose slots point into one array of indices,
    // built without an allocation per key and probed without following a
    // pointer until a hash agrees. Extensions compare in any letter case:
    // such a table folds as it hashes and compares.
    class KeyTable {
    public:
        struct Run {
            const std::uint32_t* begin;
            const std::uint32_t* end;
            bool empty() const { return begin == end; }
        };

        explicit KeyTable(bool foldsCase) : foldsCase_(foldsCase) {}
        // Fills the table anew with the patterns `holders`, ascending, whose
        // keys keyOf(pattern index) gives; the keys must outlive the table.
        template <typename KeyOf> void build(const Indices& holders, KeyOf keyOf);
        bool empty() const { return indices_.empty(); }
        // The patterns whose key is `key`, ascending.
        Run find(std::string_view key) const;

    private:
        // A key's place in keys_ and runs_, and the high half of its hash.
        struct Slot {
            std::uint32_t tag = 0;
            std::uint32_t key = none;
        };
        static constexpr std::uint32_t none = ~std::uint32_t{0};
        std::uint64_t hashOf(std::string_view key) const;
        bool equal(std::string_view a, std::string_view b) const;
        // Where `key` is, or the free slot where it would go.
        std::size_t slotFor(std::string_view key, std::uint64_t hash) const;

        bool foldsCase_;
        std::vector<Slot> slots_; // a power of two of them, at most half in use
        std::vector<std::string_view> keys_;
        // Key k's patterns are indices_[runs_[k]] up to indices_[runs_[k + 1]].
        std::vector<std::uint32_t> runs_;
        Indices indices_;
    };

    std::vector<std::string> patterns_;
    // The keys the extension table points into, lower case, one after
    // another where they do not move: pattern i's from extensionAt_[i] up
    // to extensionAt_[i + 1].
    std::string extensions_;
    std::vector<std::uint32_t> extensionAt_;
    KeyTable byName_{false};
    KeyTable byExtension_{true};
    KeyTable byBaseName_{false};
    Indices everything_;                                    // the patterns "*.*"
    std::shared_ptr<const vessrin::detail::GlobSet> globs_; // null: none
    std::shared_ptr<const NamePatterns> namePatterns_;
};

} // namespace FileSystem
