// Command-line parsing of the publisher's tool: one table of options per
// subcommand, the --help text made from it, and the exit codes.
//
// Options may come before, between or after the operands; "--name=value" and
// "--name value" are the same, a one-letter option takes its value joined
// ("-j2") or as the next argument; "--" ends the options.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace pack {

// Exit codes of every subcommand, as the common tools use them: 0 yes or
// done, 1 a negative answer (check: the game is not patched), 2 trouble (a
// wrong command line, a file that cannot be read or written, damaged data);
// check with a manifest adds 3, an installation of neither release.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitNegative = 1,  // the command ran and the answer is no
    kExitTrouble = 2,   // the command failed
    kExitUsage = 2,     // the command line is wrong (trouble too)
    kExitNeither = 3,   // check with a manifest: neither release the patch knows
};

struct OptionSyntax {
    const char* name;       // long name without "--"
    char letter;            // one-letter form, or 0
    const char* valueName;  // the value's name in the help; null for a flag
    const char* help;
    bool repeated = false;  // may be given more than once
};

struct CommandSyntax {
    const char* name;
    const char* synopsis;     // operands after the command's name
    const char* summary;      // one line
    const char* description;  // further lines of the help, or null
    std::vector<OptionSyntax> options;
    std::size_t minOperands;
    std::size_t maxOperands;
    // The exit statuses of the command, for its help; null: 0 done, 2 trouble.
    const char* exitStatus = nullptr;
};

struct ParsedCommand {
    std::map<std::string, std::string> values;  // by long name; flags hold ""; the last of repeated ones
    std::map<std::string, std::vector<std::string>> lists;  // every value of repeated options
    std::vector<std::string> operands;
    bool help = false;

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::string Value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

// Parses the arguments after the command's name. "--help" and "-h" set
// `help` and stop the checks. False with a one-line `error` on bad usage.
bool ParseCommand(const CommandSyntax& syntax, const std::vector<std::string>& arguments, ParsedCommand* parsed,
                  std::string* error);

// The help of one command: usage line, summary, description and options.
std::string CommandHelp(const char* program, const CommandSyntax& syntax);

// The overview: one line per command.
std::string ProgramHelp(const char* program, const std::vector<const CommandSyntax*>& commands);

}  // namespace pack
