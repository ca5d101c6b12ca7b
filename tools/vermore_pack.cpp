// vermore-pack: the publisher's command-line tool for patch archives.
//
// An archive operand "-" is standard input (list, extract, test, check) or
// standard output (build).
//
//   vermore-pack build <directory> <archive>
//   vermore-pack build --from <old> --to <new> <archive>
//   vermore-pack list [--json] <archive-or-program>
//   vermore-pack extract <archive-or-program> <directory>
//   vermore-pack test <archive-or-program>
//   vermore-pack check <archive-or-program> <game-directory>
//   vermore-pack attach <program> <archive> [-o <output>] [--language <id>]
//
// `vermore-pack <command> --help` describes each. Exit status: 0 done (or
// yes), 1 a negative answer (check: not patched), 2 trouble (a wrong command
// line, or a failure: one line on standard error names the file and the
// reason).
#include <cstdio>

#include "tools/commands.h"
#include "tools/host.h"

int main(int argc, char** argv) {
    pack::Console console;
    console.out = [](const std::string& text) { pack::WriteText(stdout, text); };
    console.err = [](const std::string& text) { pack::WriteText(stderr, text); };
    console.errIsTerminal = pack::IsTerminal(stderr);
    console.in = pack::ReadInput;
    console.outBytes = pack::WriteOutput;
    console.inIsTerminal = pack::IsTerminal(stdin);
    console.outIsTerminal = pack::IsTerminal(stdout);
    console.environment = pack::HostEnvironment;
    return pack::RunTool(pack::HostArguments(argc, argv), console);
}
