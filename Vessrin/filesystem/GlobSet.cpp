/*
 * Matches names and paths against shell globs without running the matcher on each glob. The
 * constructor strips a leading "!" and hands the rest to one of four indexes, by whether the glob
 * excludes and whether it holds a '/'. An index files it under a literal suffix, else a literal
 * prefix, else in an unkeyed list, and a lookup tries the unkeyed globs and those whose key the
 * subject has. Keys only narrow the choice and globMatches decides, so key finding and matching
 * must agree on where a set ends: both ask matchSet.
 */
#include "GlobSet.h"

#include <algorithm>
#include <cctype>

namespace vessrin::detail {

namespace {

bool inClass(std::string_view name, unsigned char c)
{
    // The ctype functions need the value of an unsigned char or EOF; a negative char would be
    // undefined behaviour.
    const int i = c;
    if (name == "alnum")
        return std::isalnum(i) != 0;
    if (name == "alpha")
        return std::isalpha(i) != 0;
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return std::iscntrl(i) != 0;
    if (name == "digit")
        return std::isdigit(i) != 0;
    if (name == "graph")
        return std::isgraph(i) != 0;
    if (name == "lower")
        return std::islower(i) != 0;
    if (name == "print")
        return std::isprint(i) != 0;
    if (name == "punct")
        return std::ispunct(i) != 0;
    if (name == "space")
        return std::isspace(i) != 0;
    if (name == "upper")
        return std::isupper(i) != 0;
    // An unknown class name ends up here and holds no byte.
    return name == "xdigit" && std::isxdigit(i) != 0;
}

// The set that starts at glob[at] ('['): whether it holds `c`, and where the
// glob goes on after it. No end: npos, and the '[' is a byte like any other.
std::size_t matchSet(std::string_view glob, std::size_t at, unsigned char c, bool& holds)
{
    std::size_t i = at + 1;
    const bool negated = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
    if (negated)
        ++i;
    bool found = false;
    // A ']' in first place stands for itself: "[]a]" holds ']' and 'a'. The loop goes on after a
    // hit, because the caller needs the set's end as well.
    for (bool first = true;; first = false) {
        if (i >= glob.size())
            return std::string_view::npos;
        if (glob[i] == ']' && !first)
            break;
        unsigned char low;
        // "[:class:]", and "[.c.]" and "[=c=]", which in the C locale are c.
        if (glob[i] == '[' && i + 1 < glob.size() && (glob[i + 1] == ':' || glob[i + 1] == '.' || glob[i + 1] == '=')) {
            const char kind = glob[i + 1];
            const std::size_t end = glob.find(std::string{kind, ']'}, i + 2);
            if (end == std::string_view::npos)
                return std::string_view::npos;
            const auto inside = glob.substr(i + 2, end - i - 2);
            found =
                found || (kind == ':' ? inClass(inside, c) : inside.size() == 1 && inside[0] == static_cast<char>(c));
            i = end + 2;
            continue;
        }
        if (glob[i] == '\\' && i + 1 < glob.size())
            ++i;
        low = static_cast<unsigned char>(glob[i++]);
        unsigned char high = low;
        // A '-' just before the closing bracket is no range: "[a-]" holds 'a' and '-', while
        // "[a-c]" gives low 'a' and high 'c'.
        if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
            i += 1;
            if (glob[i] == '\\' && i + 1 < glob.size())
                ++i;
            high = static_cast<unsigned char>(glob[i++]);
        }
        found = found || (low <= c && c <= high);
    }
    holds = found != negated;
    return i + 1;
}

// Whether the glob's byte or set at glob[g] matches text byte `c`; `next`
// becomes where the glob goes on. False for a '/' that `pathname` keeps.
bool matchOne(std::string_view glob, std::size_t g, char c, bool pathname, std::size_t& next)
{
    const char p = glob[g];
    if (p == '?') {
        next = g + 1;
        return !(pathname && c == '/');
    }
    if (p == '[') {
        bool holds = false;
        const std::size_t after = matchSet(glob, g, static_cast<unsigned char>(c), holds);
        // With no end found, control falls through to the plain comparison below, so "[a" matches
        // the text "[a".
        if (after != std::string_view::npos) {
            next = after;
            // A negated set such as "[!a]" does hold '/', so the separator needs its own test.
            return holds && !(pathname && c == '/');
        }
    }
    // A backslash at the end escapes nothing, and matches nothing.
    if (p == '\\') {
        next = g + 2;
        return g + 1 < glob.size() && glob[g + 1] == c;
    }
    next = g + 1;
    return p == c;
}

// Where the first part of a glob that means more than its own bytes starts,
// and where the last one ends: the glob's literal start and end lie outside.
struct LiteralEnds {
    std::size_t head;
    std::size_t tail;
};

LiteralEnds literalEnds(std::string_view glob)
{
    // These values stand when nothing is special: "main.c" keeps head 6 and tail 0, and the whole
    // glob becomes its suffix key.
    LiteralEnds ends{glob.size(), 0};
    for (std::size_t i = 0; i < glob.size();) {
        std::size_t end = i + 1;
        bool holds = false;
        if (glob[i] == '\\')
            end = i + 2;
        else if (glob[i] == '[')
            end = matchSet(glob, i, 0, holds);
        else if (glob[i] != '*' && glob[i] != '?')
            end = std::string_view::npos;
        // Plain bytes and a '[' without an end both arrive here and count as literal, as they do
        // in matchOne.
        if (end == std::string_view::npos) {
            ++i;
            continue;
        }
        ends.head = std::min(ends.head, i);
        // A backslash at the very end puts `end` one past the glob, hence the clipping. For
        // "lib*.so" head is 3 and tail 4, which leaves the suffix ".so".
        ends.tail = std::min(end, glob.size());
        i = ends.tail;
    }
    return ends;
}

} // namespace

bool globMatches(std::string_view glob, std::string_view text, bool pathname)
{
    // One star to go back to is enough: a later star can take whatever an
    // earlier one could have, and with `pathname` no star passes a '/'.
    std::size_t g = 0, t = 0;
    std::size_t starG = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        std::size_t next = 0;
        if (g < glob.size() && glob[g] == '*') {
            // The star starts out taking nothing; starT is the first text byte it has not taken.
            starG = ++g;
            starT = t;
            continue;
        }
        if (g < glob.size() && matchOne(glob, g, text[t], pathname, next)) {
            g = next;
            ++t;
            continue;
        }
        if (starG == std::string_view::npos || (pathname && text[starT] == '/'))
            return false;
        // The star takes one more byte and the rest of the glob starts over. With "*ab" on "aab",
        // 'b' fails at t = 1, so starT becomes 1 and "ab" then matches from there.
        g = starG;
        t = ++starT;
    }
    // The text is used up, and stars left over match an empty run.
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

// The stored globs and keys are views, so the strings behind them must stay in place as long as
// the index is used.
void GlobSet::Index::add(std::string_view glob)
{
    const auto index = static_cast<std::uint32_t>(globs_.size());
    globs_.push_back(glob);
    const LiteralEnds ends = literalEnds(glob);
    // The suffix is preferred when a glob has both ends, and each glob is filed exactly once.
    if (ends.tail < glob.size()) {
        const auto suffix = glob.substr(ends.tail);
        bySuffix_[suffix.size()][suffix].push_back(index);
        return;
    }
    if (ends.head > 0) {
        const auto prefix = glob.substr(0, ends.head);
        byPrefix_[prefix.size()][prefix].push_back(index);
        return;
    }
    unkeyed_.push_back(index);
}

bool GlobSet::Index::tried(const std::vector<std::uint32_t>& candidates, std::string_view subject) const
{
    for (const auto i : candidates)
        if (globMatches(globs_[i], subject, pathname_))
            return true;
    return false;
}

bool GlobSet::Index::triedKeyed(const Keyed& keyed, bool atEnd, std::string_view subject) const
{
    // One hash lookup for each distinct key length, however many globs share that length.
    for (const auto& [length, globs] : keyed) {
        // Without this, the subtraction below would wrap around for a subject shorter than the
        // key.
        if (subject.size() < length)
            continue;
        const auto found = globs.find(atEnd ? subject.substr(subject.size() - length) : subject.substr(0, length));
        if (found != globs.end() && tried(found->second, subject))
            return true;
    }
    return false;
}

bool GlobSet::Index::matchesAny(std::string_view subject) const
{
    if (globs_.empty())
        return false;
    return triedKeyed(bySuffix_, true, subject) || triedKeyed(byPrefix_, false, subject) || tried(unkeyed_, subject);
}

GlobSet::GlobSet(std::vector<std::string> globs) : globs_(std::move(globs))
{
    // Taken by reference because the indexes keep views into these very strings; a copy would be
    // gone after each round.
    for (const std::string& glob : globs_) {
        const bool excludes = !glob.empty() && glob[0] == '!';
        const std::string_view text = std::string_view(glob).substr(excludes ? 1 : 0);
        const bool onPaths = text.find('/') != std::string_view::npos;
        (excludes ? (onPaths ? excludingPaths_ : excludingNames_) : (onPaths ? selectingPaths_ : selectingNames_))
            .add(text);
    }
}

GlobSet::Verdict GlobSet::judge(std::string_view name, std::string_view path) const
{
    // Exclusion is asked first, so it wins whatever the order of the globs: with "*.cpp" and
    // "!test*", "test1.cpp" is excluded. An index without globs answers false, so `path` has no
    // effect unless some glob holds a '/'.
    if (excludingNames_.matchesAny(name) || excludingPaths_.matchesAny(path))
        return Verdict::excluded;
    return selectingNames_.matchesAny(name) || selectingPaths_.matchesAny(path) ? Verdict::selected
                                                                                : Verdict::unselected;
}

} // namespace vessrin::detail
