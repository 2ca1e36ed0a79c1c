#pragma once

#include "NeedsCxx17.h"

// A small command-line parser: declare typed parameters with a short and a
// long name, run it over the argument vector, then read the values back.
// Header only, so every program carries its own copy.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace cli {

// What a callback parameter sees when it is given on the command line.
struct CallbackArgs {
    const std::vector<std::string>& arguments;
    std::ostream& output;
    std::ostream& error;
};

class Parser {
public:
    class CmdBase {
    public:
        CmdBase(const std::string& _name, const std::string& _alternative, const std::string& _description,
                bool _required)
            : name(_name),
              command(_name.empty() ? std::string() : "-" + _name),
              alternative(_alternative.empty() ? std::string() : "--" + _alternative),
              description(_description),
              required(_required),
              handled(false)
        {
        }
        virtual ~CmdBase() {}
        CmdBase(const CmdBase&) = delete;
        CmdBase& operator=(const CmdBase&) = delete;

        virtual std::string print_value() const = 0;
        virtual bool parse(std::ostream& output, std::ostream& error) = 0;

        bool is(const std::string& given) const { return given == command || given == alternative; }

        std::string name;
        std::string command;
        std::string alternative;
        std::string description;
        bool required;
        bool handled;
        std::vector<std::string> arguments;
        // The conventional syntax's additions: the name as the command line
        // spelled it last, and whether a shortage leaves parse as itself
        // rather than as a value that does not convert.
        std::string spelled;
        bool passesShortage = false;

    protected:
        // Runs `convert`, which says whether the value holds: false when it
        // throws, but a shortage passes on when the parser asks for that.
        template <typename Convert> bool convertsWith(Convert convert)
        {
            try {
                return convert();
            } catch (const std::bad_alloc&) {
                if (passesShortage)
                    throw;
                return false;
            } catch (...) {
                return false;
            }
        }
    };

    template <typename T> class CmdArgument final : public CmdBase {
    public:
        CmdArgument(const std::string& _name, const std::string& _alternative, const std::string& _description,
                    bool _required)
            : CmdBase(_name, _alternative, _description, _required)
        {
        }

        // A failed conversion, or a value that `accepts` refuses, leaves the
        // value as it was; run() reports it.
        bool parse(std::ostream&, std::ostream&) override
        {
            return convertsWith([this] {
                T converted = Parser::parse(arguments, value);
                if (accepts && !accepts(converted))
                    return false;
                value = std::move(converted);
                return true;
            });
        }
        std::string print_value() const override { return stringify(value); }

        T value = T();
        // Which converted values are valid; every one when empty.
        std::function<bool(const T&)> accepts;
    };

    template <typename T> class CmdFunction final : public CmdBase {
    public:
        CmdFunction(const std::string& _name, const std::string& _alternative, const std::string& _description,
                    bool _required)
            : CmdBase(_name, _alternative, _description, _required)
        {
        }

        // An empty callback throws too, and counts as a failure like any other.
        bool parse(std::ostream& output, std::ostream& error) override
        {
            return convertsWith([&] {
                CallbackArgs args{arguments, output, error};
                value = callback(args);
                return true;
            });
        }
        std::string print_value() const override { return std::string(); }

        std::function<T(CallbackArgs&)> callback;
        T value = T();
    };

    Parser(int argc, char** argv) : Parser(argc, const_cast<const char**>(argv)) {}
    Parser(int argc, const char** argv) : _appname(programName(argc, argv))
    {
        for (int i = 1; argv != nullptr && i < argc; ++i)
            _arguments.push_back(argv[i]);
        enable_help();
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    template <typename T>
    void set_optional(const std::string& name, const std::string& alternative, T defaultValue,
                      const std::string& description)
    {
        set_optional<T>(name, alternative, std::move(defaultValue), description, {});
    }
    // The same, refusing a given value that `accepts` says is invalid as it
    // refuses one that does not convert.
    template <typename T>
    void set_optional(const std::string& name, const std::string& alternative, T defaultValue,
                      const std::string& description, std::function<bool(const T&)> accepts)
    {
        auto command = std::make_unique<CmdArgument<T>>(name, alternative, description, false);
        command->value = std::move(defaultValue);
        command->accepts = std::move(accepts);
        _commands.push_back(std::move(command));
    }

    template <typename T>
    void set_required(const std::string& name, const std::string& alternative, const std::string& description)
    {
        _commands.push_back(std::make_unique<CmdArgument<T>>(name, alternative, description, true));
    }

    template <typename T>
    void set_callback(const std::string& name, const std::string& alternative, std::function<T(CallbackArgs&)> callback,
                      const std::string& description)
    {
        auto command = std::make_unique<CmdFunction<T>>(name, alternative, description, false);
        command->callback = callback;
        _commands.push_back(std::move(command));
    }

    // A parameter that takes a value at each occurrence and keeps them all,
    // in command-line order; none by default. For the conventional syntax.
    void set_repeatable(const std::string& name, const std::string& alternative, const std::string& description)
    {
        _commands.push_back(
            std::make_unique<CmdArgument<std::vector<std::string>>>(name, alternative, description, false));
    }

    // Turns on, for this parser alone, the syntax most Unix programs share:
    // short names bundle (-ri, -t4, -rt4), long names take "=" (--path=src),
    // an option that takes a value takes the next element whatever it is
    // (-s -V), "--" ends the options, and every other element is a plain
    // argument (plain_arguments). A refused command line is named in one
    // line that starts with `program` and ": ", followed by a hint to
    // --help, and ends the program with status 2; a shortage of memory is
    // thrown as std::bad_alloc, never taken for a bad value. `synopsis`,
    // when not empty, heads the usage listing.
    void use_conventional_syntax(const std::string& program, const std::string& synopsis = "")
    {
        _program = program;
        _synopsis = synopsis;
    }
    // A flag that, named as an option anywhere, makes run() succeed at once
    // with nothing else checked (after help, which goes before it), so that
    // the program can answer it alone: a version, say. Conventional syntax.
    void set_stands_alone(const std::string& name) { _standsAlone.push_back(name); }

    // The elements that were no option and no option's value, in order.
    const std::vector<std::string>& plain_arguments() const { return _plain; }

    // Refuses the command line for a reason the program found after run():
    // the same two lines as the parser's own refusals, status 2.
    [[noreturn]] void exit_refused(const std::string& why) const
    {
        std::cout.flush();
        std::cerr << refusal(why);
        std::exit(2);
    }

    void enable_help()
    {
        set_callback<bool>(
            "h", "help",
            [this](CallbackArgs& args) -> bool {
                args.output << usage();
                // Failing on purpose makes run() stop after the listing.
                throw std::bad_cast();
            },
            "");
        if (_help == nullptr)
            _help = _commands.back().get();
    }

    // Takes out every parameter that has_help() counts.
    void disable_help()
    {
        _help = nullptr;
        for (std::size_t i = 0; i < _commands.size();) {
            if (isHelp(*_commands[i])) {
                _commands.erase(_commands.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }

    bool has_help() const
    {
        for (const auto& command : _commands)
            if (isHelp(*command))
                return true;
        return false;
    }

    bool run() { return run(std::cout, std::cerr); }
    // Both the listing and the error texts go to the one stream.
    bool run(std::ostream& output) { return run(output, output); }

    // False when the program must not go on: the command line was refused,
    // or it asked for help (see help_shown).
    bool run(std::ostream& output, std::ostream& error)
    {
        if (conventional())
            return run_conventional(output, error);
        if (asks_for_help()) {
            // The listing, wherever -h stands and whatever else is given:
            // nothing is checked, and the callback's own failure only ends it.
            _help->handled = true;
            _help->parse(output, error);
            output.flush();
            _help_shown = true;
            return false;
        }
        CmdBase* current = find_default();
        for (const std::string& element : _arguments) {
            CmdBase* named = (!element.empty() && element[0] == '-') ? find(element) : nullptr;
            if (named != nullptr) {
                current = named;
                current->handled = true;
            } else if (current == nullptr) {
                return fail(output, error, no_default());
            } else {
                current->arguments.push_back(element);
            }
        }
        for (const auto& command : _commands)
            if (command->required && !command->handled)
                return fail(output, error, howto_required(command.get()));
        for (const auto& command : _commands)
            if (command->handled && !command->parse(output, error))
                return fail(output, error, howto_use(command.get()));
        return true;
    }

    // Ends the program when run() returns false: with status 0 after the
    // help, 1 after a refused command line (2 in the conventional syntax),
    // 2 when the help could not be written (a lost listing is no help given).
    void run_and_exit_if_error()
    {
        if (run())
            return;
        if (_help_shown && !std::cout) {
            std::cerr << (conventional() ? _program + ": " : std::string("error: "))
                      << "cannot write the usage to standard output\n";
            std::exit(2);
        }
        std::exit(_help_shown ? 0 : conventional() ? 2 : 1);
    }

    // True once run() has written the usage listing because -h or --help
    // was given.
    bool help_shown() const { return _help_shown; }

    template <typename T> T get(const std::string& name) const
    {
        for (const auto& owned : _commands) {
            const CmdBase& command = *owned;
            if (command.name != name)
                continue;
            // Exact type only: an int parameter is not readable as bool.
            if (typeid(command) == typeid(CmdArgument<T>))
                return static_cast<const CmdArgument<T>&>(command).value;
            throw std::runtime_error("Invalid usage of the parameter " + name + " detected.");
        }
        throw std::runtime_error("The parameter " + name + " could not be found.");
    }

    // Whether the parameter with the short name `name` was named on the
    // command line; false before run() and for a name no parameter has.
    bool was_named(const std::string& name) const
    {
        for (const auto& command : _commands)
            if (command->name == name)
                return command->handled;
        return false;
    }

    int requirements() const
    {
        int count = 0;
        for (const auto& command : _commands)
            if (command->required)
                ++count;
        return count;
    }
    int commands() const { return static_cast<int>(_commands.size()); }
    const std::string& app_name() const { return _appname; }

protected:
    CmdBase* find(const std::string& name)
    {
        for (const auto& command : _commands)
            if (command->is(name))
                return command.get();
        return nullptr;
    }

    CmdBase* find_default()
    {
        for (const auto& command : _commands)
            if (command->name.empty())
                return command.get();
        return nullptr;
    }

    std::string usage() const
    {
        std::stringstream ss;
        if (!_synopsis.empty())
            ss << "Usage: " << _synopsis << "\n\n";
        ss << "Available parameters:\n\n";
        for (const auto& command : _commands) {
            ss << "  " << command->command << "\t" << command->alternative;
            if (command->required)
                ss << "\t(required)";
            ss << "\n   " << command->description;
            if (!command->required)
                ss << "\n   "
                   << "This parameter is optional. The default value is '" << command->print_value() << "'.";
            ss << "\n\n";
        }
        return ss.str();
    }

    void print_help(std::stringstream& ss) const
    {
        if (has_help())
            ss << "For more help use --help or -h.\n";
    }

    std::string howto_required(CmdBase* command) const
    {
        std::stringstream ss;
        ss << "The parameter " << command->name << " is required.\n";
        ss << command->description << "\n";
        print_help(ss);
        return ss.str();
    }

    std::string howto_use(CmdBase* command) const
    {
        std::stringstream ss;
        ss << "The parameter " << command->name << " has invalid arguments.\n";
        ss << command->description << "\n";
        print_help(ss);
        return ss.str();
    }

    std::string no_default() const
    {
        std::stringstream ss;
        ss << "No default parameter has been specified.\n";
        ss << "The given argument must be used with a parameter.\n";
        print_help(ss);
        return ss.str();
    }

private:
    // With no argument vector at all the program has no name and no arguments.
    static std::string programName(int argc, const char** argv)
    {
        return (argc >= 1 && argv != nullptr && argv[0] != nullptr) ? std::string(argv[0]) : std::string();
    }

    static bool isHelp(const CmdBase& command) { return command.name == "h" && command.alternative == "--help"; }

    // Whether an element names the help parameter that enable_help declared.
    bool asks_for_help()
    {
        if (_help == nullptr)
            return false;
        for (const std::string& element : _arguments)
            if (!element.empty() && element[0] == '-' && find(element) == _help)
                return true;
        return false;
    }

    bool conventional() const { return !_program.empty(); }

    static bool takesNoValue(const CmdBase& command)
    {
        return typeid(command) == typeid(CmdArgument<bool>) || typeid(command) == typeid(CmdFunction<bool>);
    }
    static bool takesNumber(const CmdBase& command) { return typeid(command) == typeid(CmdArgument<int>); }
    // A sign, then at least one digit, and nothing else.
    static bool isDecimal(const std::string& text)
    {
        const std::size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
        return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
    }
    static bool takesMany(const CmdBase& command)
    {
        return typeid(command) == typeid(CmdArgument<std::vector<std::string>>);
    }

    std::string refusal(const std::string& why) const
    {
        return _program + ": " + why + "\n" + _program + ": try '" + _program + " --help' for more information\n";
    }

    // The conventional syntax (use_conventional_syntax). Every element is
    // read before anything is refused, so that help, or a parameter that
    // stands alone, is found wherever it is; the first fault is the one told.
    bool run_conventional(std::ostream& output, std::ostream& error)
    {
        std::string fault;
        const auto note = [&fault](std::string why) {
            if (fault.empty())
                fault = std::move(why);
        };
        const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
        for (const auto& command : _commands)
            command->passesShortage = true;
        bool optionsEnded = false;
        for (std::size_t i = 0; i < _arguments.size(); ++i) {
            const std::string& element = _arguments[i];
            if (optionsEnded || element.size() < 2 || element[0] != '-') {
                _plain.push_back(element);
                continue;
            }
            if (element == "--") {
                optionsEnded = true;
                continue;
            }
            // The value of a named option: what follows in the same element,
            // else the next element.
            const auto takeValue = [&](CmdBase& command, const std::string& name, std::string rest, bool inElement) {
                if (inElement)
                    command.arguments.push_back(std::move(rest));
                else if (i + 1 < _arguments.size())
                    command.arguments.push_back(_arguments[++i]);
                else
                    note("option " + quoted(name) + " needs a value");
            };
            if (element[1] == '-') {
                const std::size_t equals = element.find('=');
                const std::string name = element.substr(0, equals);
                CmdBase* command = find(name);
                if (command == nullptr) {
                    note("unknown option " + quoted(name));
                    continue;
                }
                command->handled = true;
                command->spelled = name;
                if (!takesNoValue(*command))
                    takeValue(*command, name, equals == std::string::npos ? "" : element.substr(equals + 1),
                              equals != std::string::npos);
                else if (equals != std::string::npos)
                    note("option " + quoted(name) + " takes no value");
                continue;
            }
            for (std::size_t at = 1; at < element.size(); ++at) {
                const std::string name = std::string("-") + element[at];
                CmdBase* command = find(name);
                if (command == nullptr) {
                    note("unknown option " + quoted(name) + (element.size() > 2 ? " in " + quoted(element) : ""));
                    break;
                }
                command->handled = true;
                command->spelled = name;
                if (takesNoValue(*command))
                    continue;
                takeValue(*command, name, element.substr(at + 1), at + 1 < element.size());
                break;
            }
        }
        if (_help != nullptr && _help->handled) {
            _help->parse(output, error);
            output.flush();
            _help_shown = true;
            return false;
        }
        for (const std::string& name : _standsAlone)
            if (was_named(name))
                return true;
        if (!fault.empty())
            return fail(output, error, refusal(fault));
        for (const auto& command : _commands)
            if (command->required && !command->handled)
                return fail(output, error, refusal("option " + quoted(command->command) + " is required"));
        for (const auto& command : _commands) {
            if (!command->handled)
                continue;
            const std::string& name = command->spelled;
            if (!takesMany(*command) && command->arguments.size() > 1)
                return fail(output, error,
                            refusal("option " + quoted(name) + " takes one value, but was given " +
                                    std::to_string(command->arguments.size())));
            const std::string value = command->arguments.empty() ? std::string() : command->arguments.back();
            // A number is the whole value, as grep and rg take one: not
            // "4x" nor " 4", which the standard conversion reads as 4.
            if (takesNumber(*command) && !isDecimal(value))
                return fail(output, error, refusal("option " + quoted(name) + " needs a number, got " + quoted(value)));
            if (command->parse(output, error))
                continue;
            return fail(output, error, refusal("option " + quoted(name) + " cannot take " + quoted(value)));
        }
        return true;
    }

    // What the output stream holds so far goes out before the error text, so
    // the two read in order when they share a terminal or a file.
    static bool fail(std::ostream& output, std::ostream& error, const std::string& text)
    {
        output.flush();
        error << text;
        return false;
    }

    static const std::string& single(const std::vector<std::string>& elements)
    {
        if (elements.size() != 1)
            throw std::bad_cast();
        return elements[0];
    }

    static int parse(const std::vector<std::string>& elements, const int&) { return std::stoi(single(elements)); }
    static long parse(const std::vector<std::string>& elements, const long&) { return std::stol(single(elements)); }
    static unsigned long parse(const std::vector<std::string>& elements, const unsigned long&)
    {
        return std::stoul(nonNegative(single(elements)));
    }
    static unsigned int parse(const std::vector<std::string>& elements, const unsigned int&)
    {
        unsigned long value = std::stoul(nonNegative(single(elements)));
        if (value > UINT_MAX)
            throw std::out_of_range("unsigned int");
        return static_cast<unsigned int>(value);
    }
    static float parse(const std::vector<std::string>& elements, const float&) { return std::stof(single(elements)); }
    static double parse(const std::vector<std::string>& elements, const double&) { return std::stod(single(elements)); }
    static long double parse(const std::vector<std::string>& elements, const long double&)
    {
        return std::stold(single(elements));
    }
    static std::string parse(const std::vector<std::string>& elements, const std::string&) { return single(elements); }
    static bool parse(const std::vector<std::string>& elements, const bool& current)
    {
        if (!elements.empty())
            throw std::runtime_error("A boolean command line parameter cannot have any arguments.");
        return !current;
    }

    // The standard unsigned conversions wrap "-1" round to the largest value.
    static const std::string& nonNegative(const std::string& text)
    {
        std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
        if (first != std::string::npos && text[first] == '-')
            throw std::out_of_range("negative value for an unsigned parameter");
        return text;
    }

    template <typename T> static std::string stringify(const T& value) { return std::to_string(value); }
    static std::string stringify(const std::string& value) { return value; }
    static std::string stringify(const std::vector<std::string>& values)
    {
        std::string text;
        for (const auto& value : values)
            text += (text.empty() ? "" : " ") + value;
        return text;
    }
    static std::vector<std::string> parse(const std::vector<std::string>& elements, const std::vector<std::string>&)
    {
        return elements;
    }

    const std::string _appname;
    std::vector<std::string> _arguments;
    // In declaration order; the help parameter, declared by the constructor, first.
    std::vector<std::unique_ptr<CmdBase>> _commands;
    CmdBase* _help = nullptr; // the help parameter, while it is declared
    bool _help_shown = false;
    // The conventional syntax, when _program is not empty.
    std::string _program;
    std::string _synopsis;
    std::vector<std::string> _standsAlone;
    std::vector<std::string> _plain;
};

// The patterns in ascending order, each once.
inline std::vector<std::string> sortedPatterns(const std::vector<std::string>& patterns)
{
    // Views move faster than strings while they are sorted; a list in
    // order already, as generated lists often are, is only checked.
    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    if (!std::is_sorted(views.begin(), views.end()))
        std::sort(views.begin(), views.end());
    views.erase(std::unique(views.begin(), views.end()), views.end());
    return std::vector<std::string>(views.begin(), views.end());
}

// Cuts a '#'-separated list of file-name patterns into its patterns, sorted
// and without duplicates. The search for the next '#' starts two characters
// after the previous one, so the character after a separator always belongs
// to the next pattern, even when it is a '#' itself.
inline std::vector<std::string> getFilePatterns(std::string input)
{
    auto position = [&input](int from) {
        std::string::size_type found = input.find('#', static_cast<std::string::size_type>(from));
        return found == std::string::npos ? -1 : static_cast<int>(found);
    };

    std::vector<std::string> result;
    int firstmark = 0;
    int secondmark = position(0);
    std::string temp;
    do {
        temp = secondmark == -1 ? input.substr(static_cast<std::string::size_type>(firstmark))
                                : input.substr(static_cast<std::string::size_type>(firstmark),
                                               static_cast<std::string::size_type>(secondmark - firstmark));
        result.push_back(temp);
        firstmark = secondmark + 1;
        secondmark = position(firstmark + 1);
    } while (secondmark != -1);
    temp = input.substr(static_cast<std::string::size_type>(firstmark));
    result.push_back(temp);
    return sortedPatterns(result);
}

} // namespace cli
