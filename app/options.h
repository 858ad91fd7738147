// The command line's options that take a value, read the one way for every
// command: a table of names and where each value goes, in the command's
// record or in a part of it (the device under test, a query's filter).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

template <typename Command, typename Part>
struct ValueOption {
    std::string_view name;
    std::string Command::*field = nullptr;
    std::string Part::*partField = nullptr;  // in place of field: in the command's part
};

// The option of that name; null when none has it.
template <typename Command, typename Part, size_t N>
const ValueOption<Command, Part>* value_option(const ValueOption<Command, Part> (&options)[N], std::string_view name)
{
    for (const ValueOption<Command, Part>& option : options)
        if (name == option.name) return &option;
    return nullptr;
}

template <typename Command, typename Part>
std::string& value_of(Command& command, Part Command::*part, const ValueOption<Command, Part>& option)
{
    return option.partField ? command.*part.*option.partField : command.*option.field;
}

bool is_help(std::string_view argument);  // --help or -h

// Reads argv[first] on: --help or -h sets `help`; an option takes the next
// argument as its value, which must be there, not empty, and given once; an
// argument that is no option goes to `operands` when the command takes
// some, else it is refused. False with the reason.
template <typename Command, typename Part, size_t N>
bool read_value_options(int argc, char** argv, int first, const ValueOption<Command, Part> (&options)[N],
                        Part Command::*part, Command& command, bool& help, std::vector<std::string>* operands,
                        std::string& error)
{
    for (int i = first; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (is_help(argument)) {
            help = true;
            continue;
        }
        const ValueOption<Command, Part>* option = value_option(options, argument);
        if (!option && operands && !argument.starts_with("--")) {
            operands->emplace_back(argument);
            continue;
        }
        if (!option) {
            error = "unknown argument " + std::string(argument);
            return false;
        }
        if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
            error = std::string(argument) + " needs a value";
            return false;
        }
        std::string& value = value_of(command, part, *option);
        if (!value.empty()) {
            error = std::string(argument) + " given twice";
            return false;
        }
        value = argv[++i];
    }
    return true;
}

// A line "tarvolen: <text>" on the standard error.
void say(const std::string& text);
