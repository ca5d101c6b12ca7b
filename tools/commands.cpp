// The subcommands of vermore-pack: build (a tree, or a patch from two
// releases), list, extract, test, check and attach.
#include "tools/commands.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "archive/archive.h"
#include "tools/archive_tool.h"
#include "tools/archive_writer.h"
#include "tools/attach.h"
#include "tools/check.h"
#include "tools/hidden_input.h"
#include "tools/cli.h"
#include "tools/host.h"
#include "tools/list_format.h"
#include "tools/progress.h"
#include "tools/tree_diff.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

constexpr char kProgram[] = "vermore-pack";

constexpr char kVersion[] = "1.01";

const OptionSyntax kQuiet{"quiet", 'q', nullptr, "errors only: no progress bar, no results, no warnings"};
const OptionSyntax kVerbose{"verbose", 'v', nullptr, "one line per file on standard output"};
const OptionSyntax kForce{"force", 'f', nullptr, "replace an output file that exists"};
const OptionSyntax kPasswordFile{"password-file", 0, "<file>", "the password: the first line of the file"};
const OptionSyntax kAskPassword{"ask-password", 0, nullptr, "ask the password on the terminal, not shown"};
const OptionSyntax kDecodeJobs{"jobs", 'j', "<n>", "entries decoded at a time (default: one per processor)"};

const CommandSyntax kBuild{
    "build",
    "<directory> <archive> | --from <old> --to <new> <archive>",
    "store a directory tree, or what changed between two releases, as an archive",
    "With --from and --to, the archive holds only the files of <new> that <old> lacks\n"
    "or whose bytes differ (sizes are compared first, then contents, several files at\n"
    "a time), with their directories. The files of <old> that <new> lacks are\n"
    "reported: a patch cannot delete them. Entries are sorted; time stamps are the\n"
    "files' own (UTC), or all the time of --mtime or of the environment variable\n"
    "SOURCE_DATE_EPOCH, so the same inputs give the same archive, byte for byte.\n"
    "Types: raw orvas_code bshf_crypt orvas_crypt crypt32 orvas_crypt32. Globs: '*' and\n"
    "'?' stop at '/', '**' does not; a glob without '/' matches the file name. A\n"
    "password is never taken from the command line itself.\n",
    {{"from", 0, "<old>", "the release the patch applies to"},
     {"to", 0, "<new>", "the release the patch makes"},
     {"dry-run", 'n', nullptr, "print what would be stored and write nothing"},
     {"type", 't', "<type>", "encode type of the files no rule matches (default raw)"},
     {"rule", 'r', "<glob>=<type>", "encode type of the files whose path matches; the first match wins", true},
     kPasswordFile,
     kAskPassword,
     {"level", 'l', "<n>", "compression level of the orvas_* types: 1 fastest .. 9 smallest (default 6)"},
     {"mtime", 0, "<time>", "every time stamp: seconds since 1970 (@N or N), or YYYY-MM-DD[ HH:MM:SS] UTC"},
     {"jobs", 'j', "<n>", "files compared or encoded at a time (default: one per processor)"},
     kForce,
     kQuiet,
     kVerbose},
    1,
    2};

const CommandSyntax kList{"list",
                        "<archive-or-program>",
                        "list the entries: type, stored size, size, ratio, time stamp, path",
                        nullptr,
                        {{"json", 0, nullptr, "print a JSON document instead"}},
                        1,
                        1};

const CommandSyntax kExtract{"extract",
                           "<archive-or-program> <directory>",
                           "write every entry below a directory (created as needed)",
                           "Entry names that would leave the directory are refused. A file already\n"
                           "there is replaced by the entry of the same name. Entries are decoded several\n"
                           "at a time and put in place in listing order; after a damaged entry only the\n"
                           "entries before it are in place.\n",
                           {kQuiet, kVerbose, kPasswordFile, kAskPassword, kDecodeJobs},
                           2,
                           2};

const CommandSyntax kTest{"test", "<archive-or-program>",
                        "decode every entry whole and check it, naming each one that fails", nullptr,
                        {kQuiet, kVerbose, kPasswordFile, kAskPassword, kDecodeJobs}, 1, 1,
                        "0 every entry is intact, 2 a damaged entry or another failure"};

const CommandSyntax kCheck{
    "check",
    "<archive-or-program> <game-directory>",
    "tell which files the patch would add, replace or find identical in a game",
    "With --quiet nothing is printed: the exit status is the answer.\n",
    {kQuiet, kPasswordFile, kAskPassword},
    2,
    2,
    "0 patched (every file identical), 1 not patched (files to add or replace),\n"
    "2 trouble (a wrong command line, a file that cannot be read, damaged data)"};

const CommandSyntax kAttach{
    "attach",
    "<program> <archive>",
    "carry an archive inside a patch program",
    "A Windows program gets it as the resource RT_RCDATA/IDR_ARCHIVE; any other\n"
    "program gets it appended behind a trailer. An archive attached before is\n"
    "replaced. The program is rewritten in place unless -o names another file,\n"
    "which must not exist unless --force is given.\n"
    "Every entry is read first as the patch program will read it (without a\n"
    "password): an archive with an entry it could not apply (built with a\n"
    "password, damaged, or with a name no game folder can hold) is refused.\n",
    {{"output", 'o', "<file>", "write the result here"},
     {"language", 0, "<id>", "resource language of a Windows program (default: kept, or 1033)"},
     {"no-verify", 0, nullptr, "attach without reading the entries first (to try a program on damaged data)"},
     kForce,
     kQuiet},
    2,
    2};

const std::vector<const CommandSyntax*> kCommands = {&kBuild, &kList, &kExtract, &kTest, &kCheck, &kAttach};

class Tool {
public:
    explicit Tool(const Console& console) : console_(console) {}

    int Usage(const CommandSyntax& syntax, const std::string& problem) {
        console_.err(std::string(kProgram) + " " + syntax.name + ": " + problem + " (see " + kProgram + " " +
                     syntax.name + " --help)\n");
        return kExitUsage;
    }

    int Failed(const std::string& problem) {
        console_.err(std::string(kProgram) + ": " + problem + "\n");
        return kExitTrouble;
    }

    // --quiet: errors only.
    void SetQuiet(bool quiet) { quiet_ = quiet; }

    void Warn(const std::string& problem) {
        if (!quiet_) console_.err(std::string(kProgram) + ": warning: " + problem + "\n");
    }

    // Results on standard output, unless --quiet.
    void Out(const std::string& text) {
        if (!quiet_) console_.out(text);
    }

    std::unique_ptr<Progress> MakeProgress(const ParsedCommand& parsed) {
        auto progress = parsed.Has("quiet") || !console_.errIsTerminal ? std::make_unique<Progress>()
                                                                       : std::make_unique<Progress>(console_.err);
        if (parsed.Has("verbose")) progress->SetFileLines(console_.out);
        return progress;
    }

    // An output that exists is replaced only with --force.
    int RefuseExisting(const std::string& output, const ParsedCommand& parsed) {
        std::error_code code;
        if (parsed.Has("force") || !fs::exists(fs::symlink_status(HostPath(output), code))) return kExitSuccess;
        return Failed(output + ": exists; --force (-f) replaces it");
    }

    void Totals(const ArchiveTotals& totals) {
        Out(std::to_string(totals.files) + " files, " + std::to_string(totals.directories) +
                     " directories, " + std::to_string(totals.bytes) + " bytes\n");
    }

    int Build(const ParsedCommand& parsed) {
        BuildOptions options;
        const bool twoTrees = parsed.Has("from") || parsed.Has("to");
        if (twoTrees && !(parsed.Has("from") && parsed.Has("to"))) return Usage(kBuild, "--from and --to go together");
        if (parsed.operands.size() != (twoTrees ? 1u : 2u)) {
            return Usage(kBuild, twoTrees ? "with --from and --to, give only the archive"
                                          : "give a directory and an archive");
        }
        if (parsed.Has("type") && !ParseEncodeType(parsed.Value("type"), &options.rules.defaultType)) {
            return Usage(kBuild, "unknown encode type '" + parsed.Value("type") + "'");
        }
        if (parsed.lists.count("rule")) {
            for (const std::string& rule : parsed.lists.at("rule")) {
                const std::size_t equals = rule.rfind('=');
                std::uint32_t type = 0;
                if (equals == std::string::npos || equals == 0 || !ParseEncodeType(rule.substr(equals + 1), &type)) {
                    return Usage(kBuild, "a rule is <glob>=<type> with a known type: '" + rule + "'");
                }
                options.rules.rules.emplace_back(rule.substr(0, equals), type);
            }
        }
        std::string problem;
        if (const int status = GetJobs(kBuild, parsed, &options.jobs)) return status;
        if (parsed.Has("level")) {
            const std::string level = parsed.Value("level");
            if (level.size() != 1 || level[0] < '1' || level[0] > '9') {
                return Usage(kBuild, "--level needs a number from 1 to 9");
            }
            options.level = level[0] - '0';
        }
        if (const int status = GetPassword(kBuild, parsed, &options.password)) return status;
        std::int64_t seconds = 0;
        if (parsed.Has("mtime")) {
            if (!ParseTime(parsed.Value("mtime"), &seconds)) {
                return Usage(kBuild, "--mtime '" + parsed.Value("mtime") + "' is not a time");
            }
            options.modified = seconds;
        } else if (auto epoch = console_.environment ? console_.environment("SOURCE_DATE_EPOCH") : std::nullopt;
                   epoch && !epoch->empty()) {
            if (epoch->find_first_not_of("0123456789") != std::string::npos || !ParseTime(*epoch, &seconds)) {
                return Usage(kBuild, "SOURCE_DATE_EPOCH '" + *epoch + "' is not a number of seconds");
            }
            options.modified = seconds;
        }
        const bool dryRun = parsed.Has("dry-run");
        const std::string archive = parsed.operands.back();
        // The tool never writes over its own inputs.
        if (parsed.Has("password-file") && SamePath(archive, parsed.Value("password-file"))) {
            return Failed(archive + ": is the password file; the archive would overwrite it");
        }
        for (const std::string& tree : twoTrees ? std::vector<std::string>{parsed.Value("from"), parsed.Value("to")}
                                                : std::vector<std::string>{parsed.operands[0]}) {
            if (Inside(archive, tree)) {
                return Failed(archive + ": lies inside " + tree + ", which the archive is built from; write it "
                                        "elsewhere");
            }
        }
        if (!dryRun) {
            if (const int status = RefuseExisting(archive, parsed)) return status;
        }
        auto progress = MakeProgress(parsed);

        std::vector<HostEntry> entries;
        if (twoTrees) {
            TreeDiff diff;
            const std::string from = parsed.Value("from"), to = parsed.Value("to");
            if (!DiffTrees(HostPath(from), HostPath(to), options.jobs, progress.get(), &diff, &problem)) {
                return Failed(problem);
            }
            std::string plan;
            for (const std::string& path : diff.added) plan += "added    " + path + "\n";
            for (const std::string& path : diff.changed) plan += "changed  " + path + "\n";
            for (const std::string& path : diff.same) plan += "same     " + path + "  (left out)\n";
            Out(plan);
            for (const std::string& path : diff.removed) {
                Warn(PathText(HostPath(from) / HostPath(path)) + ": not in " + to +
                     "; the patch cannot remove it");
            }
            for (const std::string& path : diff.newDirectories) {
                Warn(PathText(HostPath(to) / HostPath(path)) +
                     ": a new directory; the patch program creates it (undone if the patch fails) and lists it "
                     "in the game's uninstall log");
            }
            Out(std::to_string(diff.added.size()) + " added, " + std::to_string(diff.changed.size()) +
                         " changed, " + std::to_string(diff.same.size()) + " left out (identical), " +
                         std::to_string(diff.removed.size()) + " only in " + from + " (a patch cannot remove them)\n");
            entries = std::move(diff.store);
        } else {
            if (!ScanTree(HostPath(parsed.operands[0]), &entries, &problem)) return Failed(problem);
            if (dryRun) {
                std::string plan;
                for (const HostEntry& entry : entries) {
                    plan += (entry.directory ? "directory " : "file      ") + entry.path + "\n";
                }
                Out(plan);
            }
        }
        if (dryRun) {
            Out("dry run: " + archive + " not written\n");
            return kExitSuccess;
        }
        ArchiveTotals totals;
        if (!WriteArchive(entries, archive, options, progress.get(), &totals, &problem)) return Failed(problem);
        for (const std::string& line : totals.notCompressed) Out("not compressed: " + line + "\n");
        Out(archive + ": ");
        Totals(totals);
        return kExitSuccess;
    }

    // The number of --jobs (0 when not given: one per processor); 0, or the
    // exit code.
    int GetJobs(const CommandSyntax& syntax, const ParsedCommand& parsed, unsigned* count) {
        *count = 0;
        if (!parsed.Has("jobs")) return kExitSuccess;
        const std::string jobs = parsed.Value("jobs");
        if (jobs.empty() || jobs.size() > 4 || jobs.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(jobs) < 1) {
            return Usage(syntax, "--jobs needs a number of at least 1");
        }
        *count = static_cast<unsigned>(std::stoi(jobs));
        return kExitSuccess;
    }

    // The password of --password-file or --ask-password; 0, or the exit code.
    int GetPassword(const CommandSyntax& syntax, const ParsedCommand& parsed, Password* password) {
        if (parsed.Has("password-file") && parsed.Has("ask-password")) {
            return Usage(syntax, "--password-file and --ask-password exclude each other");
        }
        if (parsed.Has("password-file")) {
            const std::string file = parsed.Value("password-file");
            std::ifstream in(HostPath(file), std::ios::binary);
            if (!in || !std::getline(in, password->text)) return Failed(file + ": the password file cannot be read");
            if (!password->text.empty() && password->text.back() == '\r') password->text.pop_back();
            password->given = true;
        } else if (parsed.Has("ask-password")) {
            if (!ReadHiddenLine("password: ", &password->text)) return Failed("no terminal to ask the password on");
            password->given = true;
        }
        return kExitSuccess;
    }

    int List(const ParsedCommand& parsed) {
        ArchiveSource source;
        std::string problem, text;
        if (!source.Open(parsed.operands[0], &problem)) return Failed(problem);
        ArchiveTotals totals;
        if (parsed.Has("json")) {
            if (!ListJson(source.Archive(), parsed.operands[0], source.Form(), &text, &totals, &problem)) {
                return Failed(problem);
            }
        } else {
            text = parsed.operands[0] + " (" + source.Form() + ")\n";
            if (!ListLong(source.Archive(), &text, &totals, &problem)) return Failed(problem);
        }
        console_.out(text);
        return kExitSuccess;
    }

    // The totals of an archive's files, for the progress bar.
    bool Count(ORVASArchive& archive, std::uint64_t* files, std::uint64_t* bytes, std::string* problem) {
        *files = *bytes = 0;
        auto count = [&](const ArchiveEntryInfo& info, const std::string&, const std::string&) {
            if (!info.IsDirectory()) {
                ++*files;
                *bytes += info.size;
            }
            return true;
        };
        return WalkArchive(archive, count, problem);
    }

    int ExtractOrTest(const ParsedCommand& parsed, bool extract) {
        Password password;
        if (const int status = GetPassword(extract ? kExtract : kTest, parsed, &password)) return status;
        DecodeWorkers decoding;
        if (const int status = GetJobs(extract ? kExtract : kTest, parsed, &decoding.workers)) return status;
        ArchiveSource source;
        std::string problem;
        if (!source.Open(parsed.operands[0], &problem)) return Failed(problem);
        auto progress = MakeProgress(parsed);
        std::uint64_t files = 0, bytes = 0;
        if (!Count(source.Archive(), &files, &bytes, &problem)) return Failed(problem);
        progress->Start(extract ? "extracting" : "testing", files, bytes);
        ArchiveTotals totals;
        decoding.readers = source.Readers();
        const bool done = extract ? ExtractArchive(source.Archive(), parsed.operands[1], &totals, &problem, password,
                                                   progress.get(), parsed.operands[0], decoding)
                                  : TestArchive(source.Archive(), &totals, &problem, password, progress.get(), decoding);
        progress->Finish();
        if (!done) return Failed(problem);
        Totals(totals);
        if (!extract) Out("all entries are intact\n");
        return kExitSuccess;
    }

    int Check(const ParsedCommand& parsed) {
        Password password;
        if (const int status = GetPassword(kCheck, parsed, &password)) return status;
        ArchiveSource source;
        std::string problem;
        if (!source.Open(parsed.operands[0], &problem)) return Failed(problem);
        auto progress = MakeProgress(parsed);
        std::vector<CheckItem> items;
        CheckTotals totals;
        if (!CheckGame(source.Archive(), HostPath(parsed.operands[1]), progress.get(), &items, &totals, &problem,
                       password)) {
            return Failed(problem);
        }
        std::string text;
        for (const CheckItem& item : items) {
            std::string action = CheckActionName(item.action);
            action.resize(10, ' ');
            text += action + item.path + (item.note.empty() ? "" : "  (" + item.note + ")") + "\n";
        }
        if (totals.Patched()) {
            text += "patched: all " + std::to_string(totals.identical) + " files are identical\n";
        } else {
            text += "not patched: " + std::to_string(totals.add) + " to add, " + std::to_string(totals.replace) +
                    " to replace, " + std::to_string(totals.identical) + " identical (" +
                    std::to_string(totals.bytes) + " bytes to write)\n";
        }
        Out(text);
        return totals.Patched() ? kExitSuccess : kExitNegative;
    }

    int Attach(const ParsedCommand& parsed) {
        long language = 0;
        if (parsed.Has("language")) {
            const std::string text = parsed.Value("language");
            char* end = nullptr;
            language = std::strtol(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || language <= 0 || language > 0xFFFF) {
                return Usage(kAttach, "--language needs a number from 1 to 65535");
            }
        }
        const std::string& programPath = parsed.operands[0];
        const std::string& archivePath = parsed.operands[1];
        const std::string output = parsed.Has("output") ? parsed.Value("output") : programPath;
        if (parsed.Has("output") && !SamePath(output, programPath)) {
            if (const int status = RefuseExisting(output, parsed)) return status;
        }
        if (!parsed.Has("no-verify")) {
            // The patch program opens its entries without a password: what it
            // could not read would fail every player's patch.
            ArchiveSource source;
            std::string problem;
            if (!source.Open(archivePath, &problem)) return Failed(problem);
            ArchiveTotals totals;
            if (!TestArchive(source.Archive(), &totals, &problem, {}, nullptr, DecodeWorkers{0, source.Readers()})) {
                return Failed(archivePath + ": the patch program could not apply this archive (an entry built with "
                              "a password, damaged, or named so that no game folder can hold it):\n" + problem);
            }
        }
        std::vector<std::uint8_t> program, archive;
        if (!ReadHostFile(programPath, &program)) return Failed(programPath + ": cannot be read");
        if (!ReadHostFile(archivePath, &archive)) return Failed(archivePath + ": cannot be read");
        std::string problem;
        const bool pe = KindOfProgram(program) == ProgramKind::PE;
        static const std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
        if (!pe && (program.size() < 4 || !std::equal(kElf, kElf + 4, program.begin()))) {
            return Failed(programPath + ": not a program (neither a Windows nor a Linux executable)");
        }
        if (!AttachArchive(&program, archive, static_cast<std::uint16_t>(language), &problem)) {
            return Failed(programPath + ": " + problem);
        }
        if (!WriteHostFile(output, program, programPath)) return Failed(output + ": cannot be written");
        Out(output + ": " + std::to_string(archive.size()) + " archive bytes attached " +
                     (pe ? "as resource RT_RCDATA/IDR_ARCHIVE" : "after the program, with a trailer") + "\n");
        return kExitSuccess;
    }

private:
    // Both paths name one existing file.
    static bool SamePath(const std::string& a, const std::string& b) {
        std::error_code code;
        return fs::equivalent(HostPath(a), HostPath(b), code) && !code;
    }
    // `path` would lie inside the directory `tree`.
    static bool Inside(const std::string& path, const std::string& tree) {
        std::error_code code;
        const fs::path file = fs::weakly_canonical(fs::absolute(HostPath(path)), code);
        if (code) return false;
        const fs::path root = fs::weakly_canonical(fs::absolute(HostPath(tree)), code);
        if (code) return false;
        auto mismatch = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        return mismatch.first == root.end() && mismatch.second != file.end();
    }

    static bool ReadHostFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
        std::error_code code;
        if (fs::is_directory(HostPath(path), code)) return false;
        std::ifstream in(HostPath(path), std::ios::binary);
        if (!in) return false;
        bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    }

    // Written beside the target and renamed over it, so a failure never
    // leaves a half-written program; the target keeps the permissions of
    // `like`.
    static bool WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                              const std::string& like) {
        const fs::path target = HostPath(path);
        const fs::path temporary = HostPath(path + ".tmp-vermore-pack");
        std::error_code code;
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) {
                fs::remove(temporary, code);
                return false;
            }
        }
        fs::permissions(temporary, fs::status(HostPath(like), code).permissions(), code);
        fs::rename(temporary, target, code);
        if (code) fs::remove(temporary, code);
        return !code;
    }

    const Console& console_;
    bool quiet_ = false;
};

}  // namespace

int RunTool(const std::vector<std::string>& arguments, const Console& console) {
    if (arguments.empty()) {
        console.err(ProgramHelp(kProgram, kCommands));
        return kExitUsage;
    }
    if (arguments[0] == "--version" || arguments[0] == "-V") {
        console.out(std::string(kProgram) + " " + kVersion + "\n");
        return kExitSuccess;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        if (arguments.size() > 1) {
            for (const CommandSyntax* syntax : kCommands) {
                if (arguments[1] == syntax->name) {
                    console.out(CommandHelp(kProgram, *syntax));
                    return kExitSuccess;
                }
            }
        }
        console.out(ProgramHelp(kProgram, kCommands));
        return kExitSuccess;
    }
    const CommandSyntax* syntax = nullptr;
    for (const CommandSyntax* candidate : kCommands) {
        if (arguments[0] == candidate->name) syntax = candidate;
    }
    if (syntax == nullptr) {
        console.err(std::string(kProgram) + ": unknown command '" + arguments[0] + "' (see " + kProgram +
                    " --help)\n");
        return kExitUsage;
    }
    Tool tool(console);
    ParsedCommand parsed;
    std::string problem;
    if (!ParseCommand(*syntax, std::vector<std::string>(arguments.begin() + 1, arguments.end()), &parsed, &problem)) {
        return tool.Usage(*syntax, problem);
    }
    if (parsed.help) {
        console.out(CommandHelp(kProgram, *syntax));
        return kExitSuccess;
    }
    if (parsed.Has("quiet") && parsed.Has("verbose")) return tool.Usage(*syntax, "--quiet and --verbose exclude each other");
    tool.SetQuiet(parsed.Has("quiet"));
    if (syntax == &kBuild) return tool.Build(parsed);
    if (syntax == &kList) return tool.List(parsed);
    if (syntax == &kExtract) return tool.ExtractOrTest(parsed, true);
    if (syntax == &kTest) return tool.ExtractOrTest(parsed, false);
    if (syntax == &kCheck) return tool.Check(parsed);
    return tool.Attach(parsed);
}

}  // namespace pack
