// vermore-pack: the publisher's command-line tool for patch archives.
//
//   vermore-pack build <directory> <archive>
//   vermore-pack list <archive-or-program>
//   vermore-pack extract <archive-or-program> <directory>
//   vermore-pack test <archive-or-program>
//   vermore-pack attach <program> <archive> [-o <output>] [--language <id>]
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

namespace {

const char kUsage[] =
    "usage:\n"
    "  vermore-pack build <directory> <archive>      store a directory tree as an archive\n"
    "  vermore-pack list <archive-or-program>        list the entries\n"
    "  vermore-pack extract <archive-or-program> <directory>\n"
    "                                                write the entries below a directory\n"
    "  vermore-pack test <archive-or-program>        read and check every entry\n"
    "  vermore-pack attach <program> <archive> [-o <output>] [--language <id>]\n"
    "                                                carry the archive inside a patch program:\n"
    "                                                as resource RT_RCDATA/IDR_ARCHIVE of a\n"
    "                                                Windows program, appended with a trailer\n"
    "                                                to any other program\n";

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

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    std::string error;
    pack::ArchiveTotals totals;

    if (command == "build") {
        if (rest.size() != 2) return Usage();
        if (!pack::BuildArchive(rest[0], rest[1], &totals, &error)) return Failed(error);
        PrintTotals(totals);
        return 0;
    }
    if (command == "attach") return Attach(rest);
    if (command != "list" && command != "extract" && command != "test") return Usage();
    if (rest.size() != (command == "extract" ? 2u : 1u)) return Usage();

    pack::ArchiveSource source;
    if (!source.Open(rest[0], &error)) return Failed(error);
    bool done;
    if (command == "list") {
        std::printf("%s (%s)\n", rest[0].c_str(), source.Form());
        done = pack::ListArchive(source.Archive(), std::cout, &totals, &error);
        std::cout.flush();
    } else if (command == "extract") {
        done = pack::ExtractArchive(source.Archive(), rest[1], &totals, &error);
    } else {
        done = pack::TestArchive(source.Archive(), &totals, &error);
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
