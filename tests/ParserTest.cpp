// The command-line parser as a unit: runs over string streams, the usage
// listing, reading values back, and the '#'-separated pattern list.

#include "TestSupport.h"
#include "cp.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::helpHint;
using testsupport::programsUsage;

namespace {

// The descriptions are looked up once and used on both sides of the tests: declared with the
// parameters here and expected inside the refusal texts. These constants are initialized in the
// order they stand, so they have to stay above requiredS, which is built from descS.
const std::string descT = testsupport::descriptionOf("t");
const std::string descR = testsupport::descriptionOf("r");
const std::string descP = testsupport::descriptionOf("p");
const std::string descS = testsupport::descriptionOf("s");
const std::string descF = testsupport::descriptionOf("f");

// The five parameters every program of the system declares.
void declarePrograms(cli::Parser& p)
{
    // Declaration order matters to the expectations: run() converts in this order and stops at the
    // first failure, so a bad t is reported before a bad p or s, wherever they stand on the
    // command line.
    p.set_optional<int>("t", "threadcount", 1, descT);
    p.set_optional<bool>("r", "dorecur", false, descR);
    p.set_optional<std::string>("p", "path", ".", descP);
    p.set_required<std::string>("s", "searchpattern", descS);
    p.set_optional<std::string>("f", "filepatterns", "*.*", descF);
}

// Builds the whole error text expected when a parameter got the wrong number of arguments, or one
// that its conversion, check or callback refuses. The hint at the end belongs to parsers that
// still have their help parameter; tests that disable help build the text without it.
std::string invalid(const std::string& name, const std::string& description)
{
    return testsupport::refusal("invalid arguments", name, description) + helpHint;
}

const std::string requiredS = testsupport::refusal("required", "s", descS) + helpHint;
const std::string noDefault = testsupport::golden("no default parameter") + helpHint;

// argv as a program receives it, the program name first.
class Argv {
public:
    // Works on its own copy of the arguments, since a program may be handed a writable char** and
    // the test tables are const.
    explicit Argv(const std::vector<std::string>& args) : strings_(args)
    {
        // The insertion moves the strings, and short ones carry their characters along, so no
        // pointer may be taken before it.
        strings_.insert(strings_.begin(), "prog");
        // By reference, because the pointers must go into the strings held by the object and not
        // into a loop copy. An empty argument still gives a valid pointer, to its terminating
        // null.
        for (auto& s : strings_)
            pointers_.push_back(&s[0]);
        // argv ends with a null pointer that argc does not count: for {"-s", "x"} there are four
        // pointers and argc() is 3.
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return pointers_.data(); }

private:
    // Must stay unchanged after construction, since pointers_ refers to the characters in here.
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// One value for each parameter of declarePrograms, so that a run can be compared in one step. The
// tables fill it by position, so the order of the fields is part of every {4, true, "docs", ...}
// below.
struct Values {
    int t;
    bool r;
    std::string p;
    std::string s;
    std::string f;
};

bool operator==(const Values& a, const Values& b)
{
    return a.t == b.t && a.r == b.r && a.p == b.p && a.s == b.s && a.f == b.f;
}

// Found by GoogleTest when an EXPECT_EQ on Values fails; without it the message would show raw
// bytes instead of the fields.
std::ostream& operator<<(std::ostream& os, const Values& v)
{
    return os << "{t=" << v.t << " r=" << v.r << " p='" << v.p << "' s='" << v.s << "' f='" << v.f << "'}";
}

// One command line and everything observable about its run. When ok is false, err is either the
// one expected message or empty, the latter when help was asked for.
struct Case {
    const char* what;
    std::vector<std::string> args;
    bool ok;
    std::string err;
    bool listing;  // the usage listing on the output stream
    Values values; // after the run, failed or not
};

// What declarePrograms declares, as read back before a run or after a failed one. The required s
// has no default and reads as an empty string.
const Values defaults{1, false, ".", "", "*.*"};

// Takes the values by copy, so the shared constants stay as they are and only the result differs.
Values with(Values v, int t)
{
    v.t = t;
    return v;
}
Values withS(Values v, const std::string& s)
{
    v.s = s;
    return v;
}

// Elements after a declared name are its arguments until the next declared name. That explains the
// less obvious rows: in "-s x --t 4", --t is no name, so s ends up with three arguments and is
// refused; in "-t -5", -5 is no name either and becomes the value. An undeclared element ahead of
// every name has no parameter to go to, which gives the "no default parameter" text.
TEST(ParserRun, CommandLinesOfThePrograms)
{
    // The result of a successful run that sets only s; rows that change t as well start from it.
    const Values x = withS(defaults, "x");
    // Arguments add up over repeated names: "-t 4 -t 5" leaves t with two and fails, while the
    // second -p in "-p a -s x -p" adds none and passes. A flag accepts no argument and flips once,
    // however often it is named. Failed rows expect the defaults even where s was given properly:
    // in "-s y -p a b -t x", t is converted first and fails, so s is never set to y and the
    // surplus argument of p is not reported.
    const Case cases[] = {
        {"only the required one", {"-s", "x"}, true, "", false, x},
        {"short names",
         {"-t", "4", "-r", "-p", "docs", "-s", "x", "-f", "*.txt#*.md"},
         true,
         "",
         false,
         {4, true, "docs", "x", "*.txt#*.md"}},
        {"long names",
         {"--threadcount", "4", "--dorecur", "--path", "d", "--searchpattern", "x", "--filepatterns", "*.c"},
         true,
         "",
         false,
         {4, true, "d", "x", "*.c"}},
        {"no elements at all", {}, false, requiredS, false, defaults},
        {"-t=4 is an argument of the current parameter",
         {"-s", "x", "-t=4"},
         false,
         invalid("s", descS),
         false,
         defaults},
        {"-t4 with no current parameter", {"-t4", "-s", "x"}, false, noDefault, false, defaults},
        {"single-dash long name", {"-threadcount", "4", "-s", "x"}, false, noDefault, false, defaults},
        {"double-dash short name", {"-s", "x", "--t", "4"}, false, invalid("s", descS), false, defaults},
        {"names are case-sensitive", {"-T", "4", "-s", "x"}, false, noDefault, false, defaults},
        {"bare argument first", {"docs", "-s", "x"}, false, noDefault, false, defaults},
        {"undeclared dashed argument is a value", {"-t", "-5", "-s", "x"}, true, "", false, with(x, -5)},
        {"two arguments for a string", {"-p", "a", "b", "-s", "x"}, false, invalid("p", descP), false, defaults},
        {"one parameter named twice", {"-t", "4", "-t", "5", "-s", "x"}, false, invalid("t", descT), false, defaults},
        {"arguments gathered over two occurrences",
         {"-p", "a", "-s", "x", "-p"},
         true,
         "",
         false,
         {1, false, "a", "x", "*.*"}},
        {"empty element is an argument", {"-p", "", "-s", "x"}, true, "", false, {1, false, "", "x", "*.*"}},
        {"empty search string", {"-s", ""}, true, "", false, defaults},
        {"flag named twice flips once", {"-r", "-r", "-s", "x"}, true, "", false, {1, true, ".", "x", "*.*"}},
        {"flag with an argument", {"-r", "yes", "-s", "x"}, false, invalid("r", descR), false, defaults},
        {"required named without its argument", {"-s"}, false, invalid("s", descS), false, defaults},
        {"int reading stops at a non-digit", {"-t", "8x", "-s", "x"}, true, "", false, with(x, 8)},
        {"int with leading space", {"-t", " 7", "-s", "x"}, true, "", false, with(x, 7)},
        {"int largest", {"-t", "2147483647", "-s", "x"}, true, "", false, with(x, 2147483647)},
        {"int too large", {"-t", "2147483648", "-s", "x"}, false, invalid("t", descT), false, defaults},
        {"int not a number", {"-t", "x8", "-s", "x"}, false, invalid("t", descT), false, defaults},
        {"int without argument", {"-t", "-s", "x"}, false, invalid("t", descT), false, defaults},
        {"first failure only, later ones not converted",
         {"-s", "y", "-p", "a", "b", "-t", "x"},
         false,
         invalid("t", descT),
         false,
         defaults},
        // Help anywhere: the listing alone, nothing checked or converted.
        {"help with the required one", {"-h", "-s", "x"}, false, "", true, defaults},
        {"long help", {"--help", "-s", "x"}, false, "", true, defaults},
        {"help with arguments after it", {"-s", "x", "-h", "junk"}, false, "", true, defaults},
        {"help without the required one", {"-h"}, false, "", true, defaults},
        {"help after a bare argument", {"docs", "--help"}, false, "", true, defaults},
        {"help beside a malformed value", {"-t", "many", "-h"}, false, "", true, defaults},
        {"help as the value of another parameter", {"-s", "-h"}, false, "", true, defaults},
        {"help's name in another letter case is none", {"-H", "-s", "x"}, false, noDefault, false, defaults},
    };
    for (const Case& c : cases) {
        // Names the row in the message of every check below that fails, since all rows share the
        // same lines.
        SCOPED_TRACE(c.what);
        Argv a(c.args);
        cli::Parser p(a.argc(), a.argv());
        declarePrograms(p);
        std::ostringstream out, err;
        EXPECT_EQ(p.run(out, err), c.ok);
        EXPECT_EQ(err.str(), c.err);
        // Errors and the listing go to different streams, so a refused run must leave the output
        // empty and a help run the error stream.
        EXPECT_EQ(out.str(), c.listing ? programsUsage : "");
        // run() returns false both for a refusal and for help; help_shown() is what tells them
        // apart.
        EXPECT_EQ(p.help_shown(), c.listing);
        // Read after failed runs too: get must then still work and hand out the declared values.
        Values got{p.get<int>("t"), p.get<bool>("r"), p.get<std::string>("p"), p.get<std::string>("s"),
                   p.get<std::string>("f")};
        EXPECT_EQ(got, c.values);
    }
}

TEST(ParserRun, OneStreamRunWritesTheListingAlone)
{
    Argv a({"-h", "-s", "x"});
    cli::Parser p(a.argc(), a.argv());
    declarePrograms(p);
    std::ostringstream both;
    EXPECT_FALSE(p.run(both));
    EXPECT_EQ(both.str(), programsUsage);
}

// The check runs on the converted value. "0x10" shows it: reading stops at the x and yields 0,
// which converts but fails count >= 1. "many" already fails in the conversion. Both give the same
// text and leave t at its declared 3.
TEST(ParserRun, ValueItsCheckRefusesIsInvalidArguments)
{
    const struct {
        const char* value;
        bool ok;
        int t;
    } cases[] = {{"1", true, 1}, {"0", false, 3}, {"-1", false, 3}, {"0x10", false, 3}, {"many", false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Argv a({"-t", c.value});
        cli::Parser p(a.argc(), a.argv());
        p.set_optional<int>("t", "threadcount", 3, descT, [](const int& count) { return count >= 1; });
        std::ostringstream out, err;
        EXPECT_EQ(p.run(out, err), c.ok);
        EXPECT_EQ(err.str(), c.ok ? "" : invalid("t", descT));
        EXPECT_EQ(p.get<int>("t"), c.t);
    }
}

// The arguments gathered by one run are kept for the next. The second run adds x to s again, which
// makes two arguments for a single string, so it is refused. The value converted by the first run
// survives that failure.
TEST(ParserRun, SecondRunGathersAgainAndFails)
{
    Argv a({"-s", "x"});
    cli::Parser p(a.argc(), a.argv());
    declarePrograms(p);
    std::ostringstream out, err;
    ASSERT_TRUE(p.run(out, err));
    EXPECT_FALSE(p.run(out, err));
    EXPECT_EQ(err.str(), invalid("s", descS));
    EXPECT_EQ(p.get<std::string>("s"), "x");
}

// Naming a flag inverts its declared value instead of setting it to true.
TEST(ParserRun, FlagDeclaredTrueBecomesFalse)
{
    Argv a({"-q"});
    cli::Parser p(a.argc(), a.argv());
    p.set_optional<bool>("q", "quiet", true, "be quiet");
    std::ostringstream out, err;
    ASSERT_TRUE(p.run(out, err));
    EXPECT_FALSE(p.get<bool>("q"));
}

// EXPECT_EXIT runs each block in a child process, so the exit does not end the test program. The
// std::exit(3) is reached only if run_and_exit_if_error returns; its status differs from both
// expected ones, so a missing exit cannot pass unnoticed.
TEST(ParserRun, ExitStatusIsOneWhenRefusedAndZeroAfterHelp)
{
    EXPECT_EXIT(
        {
            Argv a({});
            cli::Parser p(a.argc(), a.argv());
            declarePrograms(p);
            p.run_and_exit_if_error();
            std::exit(3);
        },
        testing::ExitedWithCode(1), "The parameter s is required.");
    // The empty pattern matches any error output, so only the status is checked here.
    EXPECT_EXIT(
        {
            Argv a({"-h"});
            cli::Parser p(a.argc(), a.argv());
            declarePrograms(p);
            p.run_and_exit_if_error();
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// A callback parameter may take several arguments, where a value parameter refuses the second. The
// streams it sees are those given to run(), so its output arrives in out and err.
TEST(ParserRun, CallbackParameterSeesItsArgumentsAndStreams)
{
    Argv a({"-c", "one", "two"});
    cli::Parser p(a.argc(), a.argv());
    // Captured by reference in the callback, so it has to live until run() has returned.
    std::vector<std::string> seen;
    p.set_callback<bool>(
        "c", "call",
        [&seen](cli::CallbackArgs& args) {
            seen = args.arguments;
            args.output << "out";
            args.error << "err";
            return true;
        },
        "calls back");
    std::ostringstream out, err;
    ASSERT_TRUE(p.run(out, err));
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(out.str(), "out");
    EXPECT_EQ(err.str(), "err");
    // A callback parameter holds no value that get<T> hands out.
    EXPECT_THROW(p.get<bool>("c"), std::runtime_error);
}

// Neither an exception from a callback nor an empty std::function may escape from run(). Both end
// as an ordinary refusal, and the exception's own text, "no", does not appear in it.
TEST(ParserRun, FailingOrEmptyCallbackIsInvalidArguments)
{
    struct {
        const char* what;
        std::function<bool(cli::CallbackArgs&)> callback;
    } const cases[] = {
        {"throws", [](cli::CallbackArgs&) -> bool { throw std::runtime_error("no"); }},
        {"empty", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Argv a({"-c"});
        cli::Parser p(a.argc(), a.argv());
        p.set_callback<bool>("c", "call", c.callback, "calls back");
        std::ostringstream out, err;
        EXPECT_FALSE(p.run(out, err));
        EXPECT_EQ(err.str(), invalid("c", "calls back"));
    }
}

// A parameter with an empty short name is the default one: arguments ahead of the first name go to
// it, where the other parsers report that there is none. It can also be named by its long name,
// and is read back with the empty string.
TEST(ParserRun, DefaultParameterTakesLeadingArguments)
{
    Argv a({"leading", "-n", "3"});
    cli::Parser p(a.argc(), a.argv());
    p.set_optional<std::string>("", "input", "none", "the input");
    p.set_optional<int>("n", "number", 0, "a number");
    std::ostringstream out, err;
    EXPECT_TRUE(p.run(out, err));
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(p.get<int>("n"), 3);

    Argv b({"--input", "given"});
    cli::Parser q(b.argc(), b.argv());
    q.set_optional<std::string>("", "input", "none", "the input");
    EXPECT_TRUE(q.run(out, err));
    EXPECT_EQ(q.get<std::string>(""), "given");
}

// With help disabled, -h is no declared name any more. It counts as a leading argument, and as no
// default parameter exists, the run fails for that reason and shows no listing.
TEST(ParserRun, WithoutHelpTextsEndWithoutHint)
{
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {"required", {}, testsupport::refusal("required", "s", "needed")},
        {"invalid", {"-s"}, testsupport::refusal("invalid arguments", "s", "needed")},
        {"no default, -h is no name now", {"-h"}, testsupport::golden("no default parameter")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Argv a(c.args);
        cli::Parser p(a.argc(), a.argv());
        p.disable_help();
        p.set_required<std::string>("s", "search", "needed");
        EXPECT_FALSE(p.has_help());
        std::ostringstream out, err;
        EXPECT_FALSE(p.run(out, err));
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str(), "");
    }
}

// Help is recognized by both names on one parameter: h with "hilfe" and x with "help" do not add
// up to it. The count of 0 after disable_help() shows that help is otherwise counted as a command.
TEST(ParserHelp, PresentOnlyWithShortHAndLongHelp)
{
    Argv a({});
    cli::Parser p(a.argc(), a.argv());
    EXPECT_TRUE(p.has_help());
    p.disable_help();
    EXPECT_FALSE(p.has_help());
    EXPECT_EQ(p.commands(), 0);
    p.set_optional<bool>("h", "hilfe", false, "not help");
    p.set_optional<bool>("x", "help", false, "not help either");
    EXPECT_FALSE(p.has_help());
    // Adds the help parameter even though h and help are each taken by another one.
    p.enable_help();
    EXPECT_TRUE(p.has_help());
}

// Declaring a second h/help pair is accepted and it appears in the listing, but the built-in one,
// declared first, wins: --help shows the usage, and get finds the built-in parameter, which holds
// no value, and throws.
TEST(ParserHelp, OwnHelpParameterIsShadowed)
{
    Argv a({"--help"});
    cli::Parser p(a.argc(), a.argv());
    p.set_optional<bool>("h", "help", false, "mine");
    std::ostringstream out, err;
    EXPECT_FALSE(p.run(out, err));
    EXPECT_TRUE(p.help_shown());
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("  -h\t--help\n   mine\n"), std::string::npos);
    EXPECT_THROW(p.get<bool>("h"), std::runtime_error);
}

TEST(ParserHelp, UsageOfOtherKinds)
{
    // An empty string default shows as '', a true flag as 1, an empty long name as an empty field.
    Argv a({"--input", "v", "-h"});
    cli::Parser p(a.argc(), a.argv());
    p.set_optional<std::string>("e", "empty", "", "empty default");
    p.set_optional<bool>("y", "", true, "true flag");
    p.set_required<std::string>("", "input", "default parameter");
    std::ostringstream out, err;
    EXPECT_FALSE(p.run(out, err));
    // The help parameter comes first because it exists from construction on; the others follow in
    // the order declared. A required parameter is marked beside its names and has no line about a
    // default.
    EXPECT_EQ(out.str(),
              "Available parameters:\n\n"
              "  -h\t--help\n   \n   This parameter is optional. The default value is ''.\n\n"
              "  -e\t--empty\n   empty default\n   This parameter is optional. The default value is ''.\n\n"
              "  -y\t\n   true flag\n   This parameter is optional. The default value is '1'.\n\n"
              "  \t--input\t(required)\n   default parameter\n\n");
}

// get looks up the bare short name only, so "-t" and "threadcount" are not found. A name that
// exists but is read as another type gives a different message, and no conversion between bool,
// int and string takes place.
TEST(ParserGet, ValuesAndErrors)
{
    Argv a({});
    cli::Parser p(a.argc(), a.argv());
    declarePrograms(p);
    // Before any run the declared values come back.
    EXPECT_EQ(p.get<int>("t"), 1);
    EXPECT_EQ(p.get<std::string>("s"), "");

    struct {
        const char* what;
        std::function<void()> read;
        std::string message;
    } const cases[] = {
        {"help is no value", [&] { p.get<bool>("h"); }, "Invalid usage of the parameter h detected."},
        {"int read as bool", [&] { p.get<bool>("t"); }, "Invalid usage of the parameter t detected."},
        {"bool read as int", [&] { p.get<int>("r"); }, "Invalid usage of the parameter r detected."},
        {"string read as int", [&] { p.get<int>("p"); }, "Invalid usage of the parameter p detected."},
        {"unknown name", [&] { p.get<int>("x"); }, "The parameter x could not be found."},
        {"dashed name", [&] { p.get<int>("-t"); }, "The parameter -t could not be found."},
        {"long name", [&] { p.get<int>("threadcount"); }, "The parameter threadcount could not be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(testsupport::runtimeErrorOf(c.read), c.message);
    }
}

// Both parameters are declared and run, but get stops at the first one called d. The value given
// through --second is therefore out of its reach, and asking for a string meets the int and
// throws.
TEST(ParserGet, FirstOfTwoSameNamesDecides)
{
    Argv a({"--second", "v"});
    cli::Parser p(a.argc(), a.argv());
    p.set_optional<int>("d", "first", 1, "first");
    p.set_optional<std::string>("d", "second", "z", "second");
    std::ostringstream out, err;
    EXPECT_TRUE(p.run(out, err));
    EXPECT_EQ(p.get<int>("d"), 1);
    EXPECT_THROW(p.get<std::string>("d"), std::runtime_error);
}

TEST(ParserConstruction, NameArgumentsAndCounts)
{
    // An array of const char* this time, which the constructor has to accept besides the char** of
    // Argv. The 3 leaves out the closing null.
    const char* argv[] = {"/bin/prog", "-s", "x", nullptr};
    cli::Parser p(3, argv);
    declarePrograms(p);
    EXPECT_EQ(p.app_name(), "/bin/prog");
    // The five declared parameters and the built-in help; only s is required.
    EXPECT_EQ(p.commands(), 6);
    EXPECT_EQ(p.requirements(), 1);
    std::ostringstream out, err;
    EXPECT_TRUE(p.run(out, err));
    EXPECT_EQ(p.get<std::string>("s"), "x");
}

// Each row stands for an empty command line: the constructor must not read a program name from it,
// and the run then fails only because s is missing.
TEST(ParserConstruction, NoArgumentVector)
{
    char* empty[] = {nullptr};
    struct {
        const char* what;
        int argc;
        char** argv;
    } const cases[] = {
        {"argc 0", 0, empty},
        {"negative argc", -1, empty},
        {"no argv", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cli::Parser p(c.argc, c.argv);
        declarePrograms(p);
        EXPECT_EQ(p.app_name(), "");
        std::ostringstream out, err;
        EXPECT_FALSE(p.run(out, err));
        EXPECT_EQ(err.str(), requiredS);
    }
}

// Runs "-v" through a parser with a single parameter of type T and returns whether that succeeded.
// The value is overwritten on failure too, with the declared T(), so a caller never keeps the
// result of an earlier call.
template <typename T> bool convert(const std::vector<std::string>& args, T& value)
{
    Argv a(args);
    cli::Parser p(a.argc(), a.argv());
    p.set_optional<T>("v", "value", T(), "a value");
    std::ostringstream out, err;
    bool ok = p.run(out, err);
    value = p.get<T>("v");
    return ok;
}

// The decimal fractions are exact in binary, so plain equality holds. The long and unsigned long
// rows need 64-bit types.
TEST(ParserConversions, OtherNumberTypes)
{
    double d = 0;
    EXPECT_TRUE(convert<double>({"-v", "2.5"}, d));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(convert<double>({"-v", "x"}, d));
    float f = 0;
    EXPECT_TRUE(convert<float>({"-v", "-0.25"}, f));
    EXPECT_EQ(f, -0.25f);
    long double ld = 0;
    EXPECT_TRUE(convert<long double>({"-v", "1e3"}, ld));
    EXPECT_EQ(ld, 1000.0L);
    EXPECT_FALSE(convert<long double>({"-v"}, ld));

    long l = 0;
    EXPECT_TRUE(convert<long>({"-v", "-9000000000"}, l));
    EXPECT_EQ(l, -9000000000L);
    unsigned long ul = 0;
    EXPECT_TRUE(convert<unsigned long>({"-v", "18446744073709551615"}, ul));
    EXPECT_EQ(ul, 18446744073709551615UL);
    // The C library's unsigned conversions accept a minus sign and wrap around, so " -1" would
    // become the largest value; it has to be refused, even behind a space.
    EXPECT_FALSE(convert<unsigned long>({"-v", " -1"}, ul));
    unsigned int u = 0;
    EXPECT_TRUE(convert<unsigned int>({"-v", "4294967295"}, u));
    EXPECT_EQ(u, 4294967295U);
    // One more than the largest 32-bit value. It fits a 64-bit unsigned long, so the narrower type
    // needs its own range check, or the result would wrap to 0.
    EXPECT_FALSE(convert<unsigned int>({"-v", "4294967296"}, u));
    // The previous call left 4294967295 in u, so the 0 shows that a failed run hands back the
    // declared value.
    EXPECT_EQ(u, 0U);
    EXPECT_FALSE(convert<unsigned int>({"-v", "-1"}, u));
    EXPECT_FALSE(convert<unsigned int>({"-v", "1", "2"}, u));
}

// The result is sorted by byte value and free of duplicates: upper case comes before lower case,
// and \xe9 after z. A '#' directly after a separator is taken literally and begins the next
// pattern. So "a##b" gives "a" and "#b", and in "a###b" the first separates, the second is a
// pattern of its own and the third separates again. At the very start '#' still separates, leaving
// an empty pattern before it.
TEST(FilePatterns, Splitting)
{
    struct {
        std::string input;
        std::vector<std::string> expected;
    } const cases[] = {
        {"", {""}},
        {"abc", {"abc"}},
        {"*.*", {"*.*"}},
        {"*.txt#*.log", {"*.log", "*.txt"}},
        {"a#b#c", {"a", "b", "c"}},
        {"b#a#b", {"a", "b"}},
        {"#a", {"", "a"}},
        {"a#", {"", "a"}},
        {"#", {""}},
        {"##", {"", "#"}},
        {"a##b", {"#b", "a"}},
        {"a###b", {"#", "a", "b"}},
        {"a#b##c", {"#c", "a", "b"}},
        {"z#Z#9#.#*#\xe9", {"*", ".", "9", "Z", "z", "\xe9"}},
        {"*.txt#*.txt.bak#*.TXT", {"*.TXT", "*.txt", "*.txt.bak"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input '" + c.input + "'");
        EXPECT_EQ(cli::getFilePatterns(c.input), c.expected);
    }
}

} // namespace
