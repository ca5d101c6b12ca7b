// Command-line parsing and help texts of the publisher's tool.
#include "tools/cli.h"

#include <algorithm>

namespace pack {

namespace {

// Turns a list of arguments into operands and named values by one CommandSyntax table, and renders
// the help from the same table, so the two cannot list different options. ParseCommand goes
// through the arguments once, looks each option up with FindLong or FindLetter, and counts the
// operands at the end. Both lookups return null for an unknown name and otherwise a pointer into
// the table, so the table must outlive its use. Values are stored under the long name whichever
// form was typed.
const OptionSyntax* FindLong(const CommandSyntax& syntax, const std::string& name) {
    for (const OptionSyntax& option : syntax.options) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

const OptionSyntax* FindLetter(const CommandSyntax& syntax, char letter) {
    for (const OptionSyntax& option : syntax.options) {
        // A letter of 0 marks an option without a short form, so it is excluded before the
        // comparison.
        if (option.letter != 0 && option.letter == letter) return &option;
    }
    return nullptr;
}

}  // namespace

bool ParseCommand(const CommandSyntax& syntax, const std::vector<std::string>& arguments, ParsedCommand* parsed,
                  std::string* error) {
    *parsed = ParsedCommand{};
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" has only one character, so it counts as an operand; the commands use it for
        // standard input or output. An empty argument is an operand too.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed->operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Returning here skips the operand counts, so "build --help" works without operands.
        // Arguments before it are already parsed, so an earlier unknown option still fails.
        if (argument == "--help" || argument == "-h") {
            parsed->help = true;
            return true;
        }
        const OptionSyntax* option = nullptr;
        std::string value;
        bool hasValue = false;
        if (argument[1] == '-') {
            const std::size_t equals = argument.find('=');
            // For "--level=9" the sign is at index 7, so substr(2, 5) gives "level" and the value
            // is "9".
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            option = FindLong(syntax, name);
            if (option == nullptr) {
                *error = "unknown option --" + name;
                return false;
            }
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
                hasValue = true;
            }
        } else {
            option = FindLetter(syntax, argument[1]);
            if (option == nullptr) {
                *error = std::string("unknown option -") + argument[1];
                return false;
            }
            if (argument.size() > 2) {
                // "-j2" gives the value "2". Flags cannot be joined: "-qv" reads as -q with the
                // value "v" and is refused below.
                value = argument.substr(2);
                hasValue = true;
            }
        }
        if (option->valueName == nullptr) {
            if (hasValue) {
                *error = std::string("--") + option->name + " takes no value";
                return false;
            }
        } else if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                *error = std::string("--") + option->name + " needs a value (" + option->valueName + ")";
                return false;
            }
            // The next argument is taken as it stands, even when it begins with '-', and the
            // increment keeps the loop from reading it again.
            value = arguments[++i];
        }
        if (option->repeated) parsed->lists[option->name].push_back(value);
        // The duplicate test must come before the store below, which would make every option look
        // given twice. A repeated option skips the test: its list keeps all values, the map the
        // last one.
        if (!option->repeated && parsed->values.count(option->name) != 0) {
            *error = std::string("--") + option->name + " given twice";
            return false;
        }
        parsed->values[option->name] = value;
    }
    // Counted only now, because operands may stand after options.
    if (parsed->operands.size() < syntax.minOperands) {
        *error = "missing operand (" + std::string(syntax.synopsis) + ")";
        return false;
    }
    if (parsed->operands.size() > syntax.maxOperands) {
        *error = "unexpected operand '" + parsed->operands[syntax.maxOperands] + "'";
        return false;
    }
    return true;
}

std::string CommandHelp(const char* program, const CommandSyntax& syntax) {
    std::string text = std::string("usage: ") + program + " " + syntax.name + " [options] " + syntax.synopsis + "\n\n" +
                       syntax.summary + "\n";
    if (syntax.description != nullptr) text += std::string("\n") + syntax.description;
    text += "\noptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionSyntax& option : syntax.options) {
        std::string left = option.letter != 0 ? std::string("-") + option.letter + ", " : std::string("    ");
        left += std::string("--") + option.name;
        if (option.valueName != nullptr) left += std::string(" ") + option.valueName;
        rows.emplace_back(left, option.help);
    }
    rows.emplace_back("-h, --help", "show this help and exit");
    const char* exitStatus = syntax.exitStatus != nullptr ? syntax.exitStatus : "0 done, 2 trouble (a wrong command line, a failure)";
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    // Padding each left column to the longest one plus two blanks lines up the help texts: with a
    // width of 20, a row of 14 gets 8 blanks.
    for (const auto& row : rows) {
        text += "  " + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
    }
    text += std::string("\nexit status: ") + exitStatus + "\n";
    return text;
}

std::string ProgramHelp(const char* program, const std::vector<const CommandSyntax*>& commands) {
    std::string text = std::string("usage: ") + program + " <command> [options] <operands>\n\ncommands:\n";
    std::size_t width = 0;
    for (const CommandSyntax* syntax : commands) width = std::max(width, std::string(syntax->name).size());
    for (const CommandSyntax* syntax : commands) {
        text += std::string("  ") + syntax->name + std::string(width - std::string(syntax->name).size() + 2, ' ') +
                syntax->summary + "\n";
    }
    text += std::string("\n'") + program +
            " <command> --help' describes a command; '" + program + " --version' shows the version.\n"
            "exit status: 0 done (or yes), 1 a negative answer (check: not patched), 2 trouble\n";
    return text;
}

}  // namespace pack
