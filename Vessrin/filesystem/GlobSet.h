#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vessrin::detail {

// Whether `text` matches the shell glob `glob` as fnmatch(3) in the C locale
// answers with no flags, or with FNM_PATHNAME when `pathname`: '*' any run
// of bytes, '?' one byte, "[...]" one byte of a set (ranges, "!" or "^" to
// negate, classes such as "[:digit:]"), a backslash the byte after it as
// itself; with `pathname` no wildcard and no set matches a '/'.
bool globMatches(std::string_view glob, std::string_view text, bool pathname);

// The shell globs of one search, each selecting file names, or with "!"
// before it excluding them; a glob that holds a '/' is matched, with
// FNM_PATHNAME, against the path below the root. The globs are taken apart
// once, so that judging a name against a thousand costs about what it costs
// against one: each is kept under the literal bytes it ends with (or else
// starts with), and a name is tried only against the globs whose bytes it
// has there.
class GlobSet {
public:
    explicit GlobSet(std::vector<std::string> globs);

    bool empty() const { return globs_.empty(); }
    // Whether some glob selects (has no "!").
    bool selects() const { return !selectingNames_.empty() || !selectingPaths_.empty(); }
    // Whether some glob is matched against the path below the root.
    bool needsPaths() const { return !selectingPaths_.empty() || !excludingPaths_.empty(); }

    enum class Verdict { unselected, selected, excluded };
    // `name` is a file's name; `path` the file's path below the root, names
    // separated by '/' (the name alone for a file in the root itself).
    Verdict judge(std::string_view name, std::string_view path) const;

private:
    // Globs of one kind, matched against one subject (the name, or the path),
    // under the literal ends they hold.
    class Index {
    public:
        explicit Index(bool pathname) : pathname_(pathname) {}
        void add(std::string_view glob);
        bool empty() const { return globs_.empty(); }
        bool matchesAny(std::string_view subject) const;

    private:
        // Globs under their literal key, by the key's length.
        using Keyed = std::unordered_map<std::size_t, std::unordered_map<std::string_view, std::vector<std::uint32_t>>>;
        bool tried(const std::vector<std::uint32_t>& candidates, std::string_view subject) const;
        bool triedKeyed(const Keyed& keyed, bool atEnd, std::string_view subject) const;

        bool pathname_;
        std::vector<std::string_view> globs_;
        Keyed bySuffix_;
        Keyed byPrefix_;
        std::vector<std::uint32_t> unkeyed_;
    };

    std::vector<std::string> globs_;
    Index selectingNames_{false};
    Index selectingPaths_{true};
    Index excludingNames_{false};
    Index excludingPaths_{true};
};

} // namespace vessrin::detail
