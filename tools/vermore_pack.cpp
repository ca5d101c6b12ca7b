// vermore-pack: the publisher's command-line tool for patch archives.
//
//   vermore-pack build [--type <type>] [--rule <glob>=<type>]... [password] <directory> <archive>
//   vermore-pack list <archive-or-program>
//   vermore-pack extract [password] <archive-or-program> <directory>
//   vermore-pack test [password] <archive-or-program>
//   vermore-pack attach <program> <archive> [-o <output>] [--language <id>]
// where [password] is --password-file <file> (its first line) or
// --ask-password (read from the terminal without echo). A password is never
// taken from the command line itself, where other users and the shell's
// history would see it.
//
// Exit status: 0 done, 1 failed (the reason on standard error), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/archive_tool.h"
#include "tools/attach.h"
#include "tools/hidden_input.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  vermore-pack build [--type <type>] [--rule <glob>=<type>]... [<password>] <directory> <archive>\n"
    "                                                store a directory tree as an archive; every file\n"
    "                                                gets the type of the first rule whose glob matches\n"
    "                                                its path ('*', '?', '**'; a glob without '/' matches\n"
    "                                                the file name), else --type (default raw)\n"
    "  vermore-pack list <archive-or-program>        list the entries: size, type, stored size, path\n"
    "  vermore-pack extract [<password>] <archive-or-program> <directory>\n"
    "                                                write the entries below a directory\n"
    "  vermore-pack test [<password>] <archive-or-program>\n"
    "                                                decode and check every entry\n"
    "  vermore-pack attach <program> <archive> [-o <output>] [--language <id>]\n"
    "                                                carry the archive inside a patch program:\n"
    "                                                as resource RT_RCDATA/IDR_ARCHIVE of a\n"
    "                                                Windows program, appended with a trailer\n"
    "                                                to any other program\n"
    "types: raw orvas_code bshf_crypt orvas_crypt crypt32 orvas_crypt32\n"
    "<password>: --password-file <file> (its first line) or --ask-password (asked on the\n"
    "            terminal, not shown); never given on the command line\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Failed(const std::string& error) {
    std::fprintf(stderr, "vermore-pack: %s\n", error.c_str());
    return 1;
}

bool ReadHostFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written beside the target and renamed over it, so a failure never leaves a
// half-written program; the target keeps the permissions of `like`.
bool WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& bytes, const std::string& like) {
    namespace fs = std::filesystem;
    const std::string temporary = path + ".tmp-vermore-pack";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code code;
    fs::permissions(temporary, fs::status(like, code).permissions(), code);
    fs::rename(temporary, path, code);
    if (code) std::remove(temporary.c_str());
    return !code;
}

void PrintTotals(const pack::ArchiveTotals& totals) {
    std::printf("%llu files, %llu directories, %llu bytes\n", static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.directories), static_cast<unsigned long long>(totals.bytes));
}

int Attach(const std::vector<std::string>& args) {
    std::string output;
    long language = 0;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == "--language" && i + 1 < args.size()) {
            char* end = nullptr;
            language = std::strtol(args[++i].c_str(), &end, 0);
            if (*end != '\0' || language <= 0 || language > 0xFFFF) return Usage();
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return Usage();
    const std::string& programPath = positional[0];
    if (output.empty()) output = programPath;

    std::vector<std::uint8_t> program, archive;
    if (!ReadHostFile(programPath, &program)) return Failed(programPath + ": cannot be read");
    if (!ReadHostFile(positional[1], &archive)) return Failed(positional[1] + ": cannot be read");
    std::string error;
    const bool pe = pack::KindOfProgram(program) == pack::ProgramKind::PE;
    if (!pack::AttachArchive(&program, archive, static_cast<std::uint16_t>(language), &error)) {
        return Failed(programPath + ": " + error);
    }
    if (!WriteHostFile(output, program, programPath)) return Failed(output + ": cannot be written");
    std::printf("%s: %zu archive bytes attached %s\n", output.c_str(), archive.size(),
                pe ? "as resource RT_RCDATA/IDR_ARCHIVE" : "after the program, with a trailer");
    return 0;
}

// The options of build, extract and test, and what is left.
struct Options {
    pack::EncodeRules rules;
    pack::Password password;
    std::vector<std::string> positional;
};

// The first line of a password file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string* password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::getline(in, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return !in.bad();
}

// 0 when parsed, else the exit status.
int ParseOptions(const std::vector<std::string>& args, bool encodeOptions, Options* options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (encodeOptions && arg == "--type" && hasValue) {
            if (!pack::ParseEncodeType(args[++i], &options->rules.defaultType))
                return Failed("unknown encode type \"" + args[i] + "\"");
        } else if (encodeOptions && arg == "--rule" && hasValue) {
            const std::string& rule = args[++i];
            const std::size_t equals = rule.rfind('=');
            std::uint32_t type = 0;
            if (equals == std::string::npos || equals == 0 || !pack::ParseEncodeType(rule.substr(equals + 1), &type))
                return Failed("a rule is <glob>=<type>, with a known type: \"" + rule + "\"");
            options->rules.rules.emplace_back(rule.substr(0, equals), type);
        } else if (arg == "--password-file" && hasValue) {
            if (options->password.given) return Usage();
            if (!ReadPasswordFile(args[++i], &options->password.text))
                return Failed(args[i] + ": the password file cannot be read");
            options->password.given = true;
        } else if (arg == "--ask-password") {
            if (options->password.given) return Usage();
            if (!pack::ReadHiddenLine("password: ", &options->password.text))
                return Failed("no terminal to ask the password on");
            options->password.given = true;
        } else if (arg.rfind("--password", 0) == 0) {
            return Failed("a password is read from --password-file or asked with --ask-password, "
                          "never taken from the command line");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage();
        } else {
            options->positional.push_back(arg);
        }
    }
    return 0;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    const std::vector<std::string> raw(args.begin() + 1, args.end());
    std::string error;
    pack::ArchiveTotals totals;

    if (command == "attach") return Attach(raw);
    if (command != "build" && command != "list" && command != "extract" && command != "test") return Usage();
    Options options;
    if (command != "list") {
        if (const int status = ParseOptions(raw, command == "build", &options)) return status;
    } else {
        options.positional = raw;
    }
    const std::vector<std::string>& rest = options.positional;

    if (command == "build") {
        if (rest.size() != 2) return Usage();
        if (!pack::BuildArchive(rest[0], rest[1], &totals, &error, options.rules, options.password))
            return Failed(error);
        PrintTotals(totals);
        return 0;
    }
    if (rest.size() != (command == "extract" ? 2u : 1u)) return Usage();

    pack::ArchiveSource source;
    if (!source.Open(rest[0], &error)) return Failed(error);
    bool done;
    if (command == "list") {
        std::printf("%s (%s)\n", rest[0].c_str(), source.Form());
        done = pack::ListArchive(source.Archive(), std::cout, &totals, &error);
        std::cout.flush();
    } else if (command == "extract") {
        done = pack::ExtractArchive(source.Archive(), rest[1], &totals, &error, options.password);
    } else {
        done = pack::TestArchive(source.Archive(), &totals, &error, options.password);
    }
    if (!done) return Failed(error);
    PrintTotals(totals);
    if (command == "test") std::printf("all entries are intact\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status = Run(std::vector<std::string>(argv + 1, argv + argc));
    return status;
}
