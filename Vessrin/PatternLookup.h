#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace FileSystem {

#ifdef VESSRIN_WIN32_BACKEND
class NamePatterns;
#endif

// The parts of a file specification that the patterns compare, as views into
// it (Path::getName and Path::getExt give them as strings): the last
// component, that component up to its first dot, and the extension as
// written, after the last dot, empty when that dot belongs to a directory.
std::string_view componentOf(std::string_view fileSpec);
std::string_view baseNameOf(std::string_view fileSpec);
std::string_view extensionOf(std::string_view fileSpec);

// The file-name patterns of one search, taken apart once, so that testing a
// name against all of them costs about as much as against one. Under the
// rules of `match` a pattern selects a name by at most three keys: the whole
// name, its extension (in any letter case) and its base name; "*.*" selects
// every name. The lookup keeps one table per key, from the key to the
// patterns that hold it, and answers exactly what `match` answers for each
// pattern.
class PatternLookup {
public:
    explicit PatternLookup(std::vector<std::string> patterns);

    const std::vector<std::string>& patterns() const { return patterns_; }

#ifdef VESSRIN_WIN32_BACKEND
    // The same patterns as the Windows listing applies them: the find
    // functions' wildcards, on the long names (FileSystemWin32.h).
    const NamePatterns& namePatterns() const
    {
        return *namePatterns_;
    }
#endif

    // Appends to `selected` the index of each pattern that selects `input`
    // (as `match(input, pattern)` would), in ascending order, each once.
    void select(std::string_view input, std::vector<std::uint32_t>& selected) const;

    // The regular files of one directory, `entries` in listing order, that
    // the patterns select, pattern by pattern: a name comes once for each
    // pattern that selects it. A pattern sees an entry's name after its last
    // separator, as Path::getName gives it.
    std::vector<std::string> selectFrom(std::vector<std::string> entries) const;

    // Whether some pattern selects `input`, a name without a directory.
    bool selectsAny(std::string_view input) const;

private:
    using Indices = std::vector<std::uint32_t>;

    // Extensions compare in any letter case: the table's keys are lower
    // case and a name's extension is folded as it is hashed and compared.
    struct FoldedHash {
        std::size_t operator()(std::string_view text) const noexcept;
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };

    std::vector<std::string> patterns_;
    // The keys the tables point into: one extension and one base name per
    // pattern, kept where they do not move.
    std::vector<std::string> extensions_;
    std::vector<std::string> baseNames_;
    std::unordered_map<std::string_view, Indices> byName_;
    std::unordered_map<std::string_view, Indices, FoldedHash, FoldedEqual> byExtension_;
    std::unordered_map<std::string_view, Indices> byBaseName_;
    Indices everything_; // the patterns "*.*"
#ifdef VESSRIN_WIN32_BACKEND
    std::shared_ptr<const NamePatterns> namePatterns_;
#endif
};

} // namespace FileSystem
