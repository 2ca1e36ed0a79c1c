// Fuzzes the command-line parser with the programs' own five parameters,
// the thread count's check included.
// The input bytes, cut at NUL bytes, are the argument vector after the
// program name. A model of the parser's rules, written here, says what the
// run must report and what get<T> must give afterwards; a second run over
// the same parser is checked as well.

#include "SearchCommand.h"
#include "TestSupport.h"
#include "cp.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Param {
    const char* name;
    const char* longName;
};

const Param params[] = {
    {"h", "help"}, {"t", "threadcount"}, {"r", "dorecur"}, {"p", "path"}, {"s", "searchpattern"}, {"f", "filepatterns"},
};
// The enumerators must stand in the order of the rows in params, because lookup returns a row
// number that run and convert compare with H, T, S and the others. count comes last, so it equals
// the number of rows, 6, and sizes the model's arrays.
enum Index { H, T, R, P, S, F, count };

std::string invalid(int i)
{
    return testsupport::programsRefusal("invalid arguments", params[i].name);
}

// Base-10 reading as the standard string-to-int conversion does it: white
// space, a sign, at least one digit, stop at the first other character; a
// value outside int fails.
bool readInt(const std::string& text, int& value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long magnitude = 0;
    size_t digits = 0;
    // Once magnitude passes 2^40 it stops growing, which keeps the multiplication inside long long
    // however long the digit run is. The verdict is unaffected, as such a value is outside int
    // with either sign: twenty nines stop at 9999999999999 and are refused. digits still counts
    // each one.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        if (magnitude <= 1LL << 40)
            magnitude = magnitude * 10 + (text[i] - '0');
    // The sign goes on before the range test, so -2147483648 is accepted while 2147483648 is
    // refused. On failure value is left as it was.
    const long long signedValue = negative ? -magnitude : magnitude;
    if (digits == 0 || signedValue < INT_MIN || signedValue > INT_MAX)
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

// All of this state carries over from one call of run to the next, except that the caller empties
// out and err. With "-t 4" the first run sees one argument and sets t to 4; the second sees "4"
// twice and fails, leaving t at 4.
struct Model {
    bool handled[count] = {};
    std::vector<std::string> args[count];
    int t = 1;
    bool r = false;
    std::string p = ".", s, f = "*.*";
    std::string out, err;

    // Only a whole element counts: "-h" and "--help" name row 0, "-help" and "--h" name nothing
    // and give -1.
    int lookup(const std::string& element) const
    {
        for (int i = 0; i < count; ++i)
            if (element == std::string("-") + params[i].name || element == std::string("--") + params[i].longName)
                return i;
        return -1;
    }

    // Converts parameter i; false when its arguments do not convert.
    bool convert(int i)
    {
        const auto& a = args[i];
        switch (i) {
        case T: {
            // The programs refuse a count below 1 as one that does not convert.
            int value = 0;
            // The result goes to a local first, so a refused count such as "0" leaves t at its
            // earlier value.
            if (a.size() != 1 || !readInt(a[0], value) || value < 1)
                return false;
            t = value;
            return true;
        }
        case R:
            if (!a.empty())
                return false;
            // The flag is flipped, not set. Naming it twice in one run still flips it once, since
            // handled only records that it was named, but a second run over the same elements
            // turns it back to false.
            r = !r;
            return true;
        // P, S and F share this rule. H would land here too and overwrite f, but run returns on a
        // help element before it can be marked as handled.
        default:
            if (a.size() != 1)
                return false;
            (i == P ? p : i == S ? s : f) = a[0];
            return true;
        }
    }

    bool run(const std::vector<std::string>& elements)
    {
        // Help wherever it stands: the listing alone, nothing else checked.
        for (const auto& element : elements)
            if (!element.empty() && element[0] == '-' && lookup(element) == H) {
                // Leaving here, before the gathering loop, keeps handled and args as they were.
                out += testsupport::programsUsage;
                return false;
            }
        int current = -1;
        for (const auto& element : elements) {
            // An element with a dash that names no parameter is an ordinary argument. In "-t -5"
            // the "-5" therefore goes to t, where it reads as an int and is then refused for being
            // below 1.
            const int named = !element.empty() && element[0] == '-' ? lookup(element) : -1;
            if (named >= 0) {
                current = named;
                handled[named] = true;
            } else if (current < 0) {
                // Reached when an argument stands before the first named parameter. Parameters
                // cannot precede it in this run, so nothing has been gathered yet.
                err += testsupport::golden("no default parameter") + testsupport::helpHint;
                return false;
            } else {
                args[current].push_back(element);
            }
        }
        // An empty vector passes the loop above untouched and ends here, with the report that s is
        // required.
        if (!handled[S]) {
            err += testsupport::programsRefusal("required", "s");
            return false;
        }
        // Conversion goes in table order, whatever the order of the elements, and stops at the
        // first failure. With "-s a b -t 4", t becomes 4 before s fails for having two arguments,
        // and f is not reached.
        for (int i = 0; i < count; ++i) {
            if (handled[i] && !convert(i)) {
                err += invalid(i);
                return false;
            }
        }
        return true;
    }
};

[[noreturn]] void fail(const char* what, const std::vector<std::string>& elements)
{
    std::fprintf(stderr, "mismatch: %s; argument vector:\n", what);
    for (const auto& e : elements) {
        std::fprintf(stderr, "  [");
        // The unsigned type keeps bytes above 127 within the range std::isprint accepts; a line
        // feed comes out as \x0a.
        for (unsigned char c : e)
            std::fprintf(stderr, std::isprint(c) ? "%c" : "\\x%02x", c);
        std::fprintf(stderr, "]\n");
    }
    std::abort();
}

template <typename T>
void expectThrow(const cli::Parser& parser, const char* name, const std::string& message,
                 const std::vector<std::string>& elements)
{
    try {
        (void)parser.get<T>(name);
    } catch (const std::runtime_error& e) {
        if (e.what() != message)
            fail("get<T> threw another message", elements);
        return;
    }
    fail("get<T> did not throw", elements);
}

// This holds after a failed run as well: values converted before the failure stay, and the others
// keep what they had.
void compare(cli::Parser& parser, const Model& model, const std::vector<std::string>& elements)
{
    if (parser.get<int>("t") != model.t)
        fail("get<int>(\"t\")", elements);
    if (parser.get<bool>("r") != model.r)
        fail("get<bool>(\"r\")", elements);
    if (parser.get<std::string>("p") != model.p)
        fail("get<std::string>(\"p\")", elements);
    if (parser.get<std::string>("s") != model.s)
        fail("get<std::string>(\"s\")", elements);
    if (parser.get<std::string>("f") != model.f)
        fail("get<std::string>(\"f\")", elements);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> elements;
    if (size > 0) {
        std::string current;
        // At most 64 elements are taken; bytes after the 64th NUL are dropped.
        for (size_t i = 0; i < size && elements.size() < 64; ++i) {
            if (data[i] == 0) {
                elements.push_back(current);
                current.clear();
            } else {
                current += static_cast<char>(data[i]);
            }
        }
        // The piece after the last NUL counts even when it is empty, so the bytes 'a', NUL give
        // the two elements "a" and "".
        if (elements.size() < 64)
            elements.push_back(current);
    }

    // The pointers lead into program and elements, so neither may be changed or resized while argv
    // is in use. The closing null pointer is not part of the count handed to the parser.
    std::vector<char*> argv;
    std::string program = "VessrinClient";
    argv.push_back(program.data());
    for (auto& e : elements)
        argv.push_back(e.data());
    argv.push_back(nullptr);

    cli::Parser parser(static_cast<int>(elements.size() + 1), argv.data());
    searchcommand::declareParameters(parser);

    Model model;
    std::ostringstream out, err;
    const bool ok = parser.run(out, err);
    // The model runs inside the comparison, exactly once for each run of the parser. An extra call
    // would gather the arguments again and put the two out of step.
    if (ok != model.run(elements))
        fail("the run's result", elements);
    if (err.str() != model.err)
        fail("the error text (at most one failure text, exactly as the rules say)", elements);
    if (out.str() != model.out)
        fail("the output text", elements);
    compare(parser, model, elements);

    // These hold whatever the run's outcome: asking for the wrong type and asking for an unknown
    // name give different messages, and neither a dash nor the long name is accepted in get.
    expectThrow<bool>(parser, "h", "Invalid usage of the parameter h detected.", elements);
    expectThrow<bool>(parser, "t", "Invalid usage of the parameter t detected.", elements);
    expectThrow<int>(parser, "p", "Invalid usage of the parameter p detected.", elements);
    expectThrow<std::string>(parser, "-s", "The parameter -s could not be found.", elements);
    expectThrow<std::string>(parser, "searchpattern", "The parameter searchpattern could not be found.", elements);

    // Arguments are never cleared: a second run gathers them all again.
    std::ostringstream out2, err2;
    const bool ok2 = parser.run(out2, err2);
    // The second run writes to fresh streams, so the model's texts start empty too, while its
    // arguments and values must stay.
    model.out.clear();
    model.err.clear();
    if (ok2 != model.run(elements) || err2.str() != model.err || out2.str() != model.out)
        fail("a second run", elements);
    compare(parser, model, elements);
    return 0;
}
