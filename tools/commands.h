// The subcommands of vermore-pack, run on a command line that is already
// split into UTF-8 arguments. Output goes through a Console so that the
// commands run the same in the program and in tests.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pack {

struct Console {
    std::function<void(const std::string&)> out;  // results
    std::function<void(const std::string&)> err;  // errors, warnings and the progress bar
    bool errIsTerminal = false;                   // the progress bar is drawn only then
    // Standard input and output as byte streams, for the archive operand
    // "-": raw bytes in (the count read, 0 at the end, -1 on an error with
    // errno set) and out (false on an error, errno set). A command reads no
    // archive from a terminal and writes none to one.
    std::function<long long(char*, std::size_t)> in;
    std::function<bool(const char*, std::size_t)> outBytes;
    bool inIsTerminal = false;
    bool outIsTerminal = false;
    std::function<std::optional<std::string>(const char*)> environment;  // SOURCE_DATE_EPOCH
};

// Runs `vermore-pack <arguments>`; returns the exit code (cli.h).
int RunTool(const std::vector<std::string>& arguments, const Console& console);

}  // namespace pack
