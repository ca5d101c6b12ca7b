// The subcommands of vermore-pack: build (a tree, or a patch from two
// releases), list, extract, test, check and attach.
#include "tools/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "archive/archive.h"
#include "archive/entry_info.h"
#include "patch/manifest.h"
#include "tools/archive_tool.h"
#include "tools/archive_writer.h"
#include "tools/attach.h"
#include "tools/check.h"
#include "tools/hidden_input.h"
#include "tools/cli.h"
#include "tools/host.h"
#include "tools/list_format.h"
#include "tools/manifest_builder.h"
#include "tools/progress.h"
#include "tools/reasons.h"
#include "tools/tree_diff.h"

namespace fs = std::filesystem;
using MirelCL::Sha256Digest;

namespace pack {

namespace {

// Runs the subcommands of a packing tool. RunTool finds the CommandSyntax table for the first
// argument, has ParseCommand fill a ParsedCommand from the rest, and hands that to one method of
// Tool. Those methods check options before the long work, report through the callbacks of Console
// and return an exit code; their helpers return 0 to go on or a code to pass up at once. The
// manifest links the commands: build writes it, the others read it to tell deltas from whole
// files. The flags quiet_ and outCarriesData_ steer the results, so they must be set before
// anything is printed.
constexpr char kProgram[] = "vermore-pack";

constexpr char kVersion[] = "1.01";

// These option rows are shared by several tables and copied into their vectors. They stand above
// the tables because objects in one source file are initialized from top to bottom.
const OptionSyntax kQuiet{"quiet", 'q', nullptr, "errors only: no progress bar, no results, no warnings"};
const OptionSyntax kVerbose{"verbose", 'v', nullptr, "one line per file on standard output"};
const OptionSyntax kForce{"force", 'f', nullptr, "replace an output file that exists"};
const OptionSyntax kPasswordFile{"password-file", 0, "<file>", "the password: the first line of the file"};
const OptionSyntax kAskPassword{"ask-password", 0, nullptr, "ask the password on the terminal, not shown"};
// It has the same long name as build's own --jobs row, with another help text, so GetJobs can read
// the number for build, extract and test alike.
const OptionSyntax kDecodeJobs{"jobs", 'j', "<n>", "entries decoded at a time (default: one per processor)"};

// The long names in this table are the keys that Build and its helpers pass to Has, Value and
// lists. A name changed here but not there would simply never be found. The rows ending in true
// collect their values in lists. One or two operands are allowed, because the right number depends
// on --from and --to; Build checks it exactly.
const CommandSyntax kBuild{
    "build",
    "<directory> <archive> | --from <old> --to <new> <archive>",
    "store a directory tree, or what changed between two releases, as an archive",
    "With --from and --to, the archive holds only the files of <new> that <old> lacks\n"
    "or whose bytes differ (sizes are compared first, then contents, several files at\n"
    "a time), with their directories, and the manifest <archive>.manifest is written\n"
    "beside it: the release the patch makes (--release) and applies to (--applies-to),\n"
    "the SHA-256 of every file it writes and of the content it replaces, the files and\n"
    "directories of <old> that <new> lacks (the patch removes them) and the directories\n"
    "it creates; attach carries it in the program. With one directory, a manifest\n"
    "(new contents only) is written when --release is given.\n"
    "Entries are sorted; time stamps are the files' own (UTC), or all the time of\n"
    "--mtime or of the environment variable SOURCE_DATE_EPOCH, so the same inputs\n"
    "give the same archive, byte for byte.\n"
    "With a manifest, a changed file is stored as its difference from the old one (a\n"
    "delta, which the patch program applies to the old file after checking it) when\n"
    "that is smaller than the whole file stored with its type; --no-delta stores every\n"
    "file whole, and so does --no-manifest. Files matched by --unchecked stay whole\n"
    "(a delta needs the exact old content). A delta's type is its file's type without\n"
    "compression: raw, or the cipher alone.\n"
    "Types: raw orvas_code bshf_crypt orvas_crypt crypt32 orvas_crypt32. Globs: '*' and\n"
    "'?' stop at '/', '**' does not; a glob without '/' matches the file name. A\n"
    "password is never taken from the command line itself.\n"
    "An <archive> of - is standard output (never a terminal); the results and -v's\n"
    "lines then go to standard error.\n",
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
     {"release", 0, "<version>", "the release the patch makes, the version it stamps (default 1.01)"},
     {"applies-to", 0, "<version>", "a release the patch applies to (repeat for several; none: any)", true},
     {"check", 0, "hashes|version", "what the patch program checks: old hashes and version (default), or version"},
     {"unchecked", 0, "<glob>", "files whose old content is not checked, such as settings", true},
     {"manifest", 0, "<file>", "write the manifest here (default <archive>.manifest)"},
     {"no-manifest", 0, nullptr, "write no manifest (and so store every file whole)"},
     {"no-delta", 0, nullptr, "store changed files whole, never as deltas"},
     kForce,
     kQuiet,
     kVerbose},
    1,
    2};

const OptionSyntax kManifestFile{"manifest", 0, "<file>", "use this manifest, not the one the program carries"};

// There is no --quiet here, since the listing is the whole purpose of the command. List can
// therefore print without asking quiet_.
const CommandSyntax kList{"list",
                        "<archive-or-program>",
                        "list the entries: type, stored size, size, ratio, time stamp, path",
                        "With a manifest (carried by the program, or --manifest) a line sums it up;\n"
                        "the JSON document gives every file's \"sha256\" (and \"old_sha256\" when it\n"
                        "replaces one) and the manifest's \"product\", \"makes\", \"applies_to\",\n"
                        "\"check\", \"removals\" and \"created_directories\". A file stored as a delta\n"
                        "shows the type \"<type>+delta\" and the size of the file it rebuilds (JSON:\n"
                        "\"delta\": true, \"delta_size\" and \"against_sha256\", the old file's hash).\n"
                        "An archive of - is read from standard input.\n",
                        {{"json", 0, nullptr, "print a JSON document instead"}, kManifestFile},
                        1,
                        1};

const OptionSyntax kFromOld{"from", 0, "<old>", "the old release, to rebuild the files stored as deltas"};
// It shares its long name with kManifestFile but has another default: extract and test also look
// for a manifest beside an archive file. GetManifest makes that difference through its
// besideArchive argument.
const OptionSyntax kDeltaManifest{"manifest", 0, "<file>",
                                  "the manifest that tells which entries are deltas (default: the one the program "
                                  "carries, or <archive>.manifest beside an archive file)"};

const CommandSyntax kExtract{"extract",
                           "<archive-or-program> <directory>",
                           "write every entry below a directory (created as needed)",
                           "Entry names that would leave the directory are refused. A file already\n"
                           "there is replaced by the entry of the same name. An archive of - is read\n"
                           "from standard input. Entries are decoded several at a time and put in place\n"
                           "in listing order; after a damaged entry only the entries before it are in\n"
                           "place.\n"
                           "A file the manifest says is stored as a delta is rebuilt from its old release\n"
                           "(--from, which may be the directory itself): the old file must have the\n"
                           "manifest's old SHA-256 and the rebuilt one its new SHA-256. Without --from an\n"
                           "archive holding deltas is refused, naming them, and nothing is written.\n",
                           {kQuiet, kVerbose, kPasswordFile, kAskPassword, kFromOld, kDeltaManifest, kDecodeJobs},
                           2,
                           2};

// One operand only, as nothing is written. ExtractOrTest serves this table and kExtract, so an
// option that method reads must be added to both.
const CommandSyntax kTest{"test", "<archive-or-program>",
                        "decode every entry whole and check it, naming each one that fails",
                        "An archive of - is read from standard input. Entries are decoded several at a\n"
                        "time.\n"
                        "A delta entry (by the manifest) is checked by its own CRCs and sizes; with\n"
                        "--from it is rebuilt from the old release and the SHA-256 of the result checked.\n",
                        {kQuiet, kVerbose, kPasswordFile, kAskPassword, kFromOld, kDeltaManifest, kDecodeJobs}, 1, 1,
                        "0 every entry is intact, 2 a damaged entry or another failure"};

// This command has its own exit status text because it also returns 1 and 3, which the default
// text of CommandHelp does not mention.
const CommandSyntax kCheck{
    "check",
    "<archive-or-program> <game-directory>",
    "tell which files the patch would add, replace or find identical in a game",
    "With a manifest (carried by the program, or --manifest) the game is judged by\n"
    "the hashes it holds: patched (every file the patch writes has its new content,\n"
    "every file it removes is gone), not patched (every checked file has the content\n"
    "the patch replaces, or is absent where the patch adds it, and every file it\n"
    "removes is there as the old release has it: the patch applies), or neither\n"
    "release (the first files that differ are named). Files the manifest leaves\n"
    "unchecked do not count, but for a delta (it needs its old content). Without a\n"
    "manifest the archive's files are compared (a delta's file by the hash in the\n"
    "manifest beside an archive file).\n"
    "With --quiet nothing is printed: the exit status is the answer. An archive of -\n"
    "is read from standard input.\n",
    {kQuiet, kPasswordFile, kAskPassword, kManifestFile},
    2,
    2,
    "0 patched (every file identical), 1 not patched (files to add or replace;\n"
    "with a manifest: the patch applies), 3 neither release (with a manifest),\n"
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
    "password, damaged, or with a name no game folder can hold) is refused.\n"
    "The manifest <archive>.manifest, when it exists (or --manifest), is carried\n"
    "beside the archive (resource RT_RCDATA/IDR_MANIFEST, or a block in front of the\n"
    "appended archive) after it is checked against the archive: every file entry\n"
    "must be in it with its size and the SHA-256 of its content, and it must name\n"
    "no file the archive lacks. Attaching without a manifest removes an old one.\n"
    "A delta entry cannot be rebuilt without the old release: its CRCs and the size\n"
    "it rebuilds are checked, and with --from <old> the file it rebuilds as well.\n",
    {{"output", 'o', "<file>", "write the result here"},
     {"manifest", 0, "<file>", "carry this manifest (default: <archive>.manifest when it exists)"},
     {"no-manifest", 0, nullptr, "carry no manifest"},
     {"language", 0, "<id>", "resource language of a Windows program (default: kept, or 1033)"},
     {"no-verify", 0, nullptr, "attach without decoding the entries (to try a program on damaged data)"},
     {"from", 0, "<old>", "the old release: rebuild every delta entry and check its SHA-256 too"},
     kForce,
     kQuiet},
    2,
    2};

// The order here is the order of the commands in the program's help. RunTool compares these
// addresses to choose a method and sends whatever is left to Attach, so a new table needs an entry
// here and a test of its own there.
const std::vector<const CommandSyntax*> kCommands = {&kBuild, &kList, &kExtract, &kTest, &kCheck, &kAttach};

// Whether a manifest describes an archive: every file entry is in it with
// its size (and, when the content was decoded, its SHA-256), and it names no
// file the archive lacks. The first disagreement is kept, naming the file.
class ManifestAgreement {
public:
    // The manifest is kept by reference and must outlive this object. Use it by calling Entry for
    // every file entry of the archive and Agrees once after the last.
    explicit ManifestAgreement(const patch::Manifest& manifest) : manifest_(manifest) {}

    // `size`: of the file the entry makes (null: not known, a delta that was
    // not read).
    void Entry(const std::string& path, const std::uint64_t* size, const Sha256Digest* digest) {
        // The path is recorded before anything can return. Agrees looks for the manifest's files
        // among these paths, so one left out would be reported as not in the archive.
        seen_.push_back(path);
        // Later entries cannot replace the first problem, so the message names the first file that
        // disagreed in the order of the calls.
        if (!problem_.empty()) return;
        const patch::ManifestFile* file = manifest_.FindFile(path);
        if (file == nullptr) {
            problem_ = path + ": in the archive but not in the manifest";
        } else if (size && file->size != *size) {
            // A null size or digest skips just that comparison. With a size of 120 against 100 in
            // the manifest, the text is "a.txt: 120 bytes in the archive, 100 in the manifest",
            // and the digest is not looked at.
            problem_ = path + ": " + std::to_string(*size) + " bytes in the archive, " +
                       std::to_string(file->size) + " in the manifest";
        } else if (digest && *digest != file->sha256) {
            problem_ = path + ": its content in the archive has another SHA-256 than the manifest's";
        }
    }

    // Entry finds files the manifest does not know; this finds the opposite, files the manifest
    // names that no entry had. It says so only when Entry found no problem. On success the text
    // handed back is empty.
    bool Agrees(std::string* problem) {
        if (problem_.empty()) {
            // The entries come in the archive's order, but binary_search needs sorted paths.
            // Sorting once here is cheaper than searching the whole list for every file of the
            // manifest.
            std::sort(seen_.begin(), seen_.end());
            for (const patch::ManifestFile& file : manifest_.files) {
                if (!std::binary_search(seen_.begin(), seen_.end(), file.path)) {
                    problem_ = file.path + ": in the manifest but not in the archive";
                    break;
                }
            }
        }
        *problem = problem_;
        return problem_.empty();
    }

private:
    const patch::Manifest& manifest_;
    std::vector<std::string> seen_;
    std::string problem_;
};

class Tool {
public:
    // Only a reference is kept, so the console must outlive the tool.
    explicit Tool(const Console& console) : console_(console) {}

    // Reports a wrong command line and returns the code for it, so a caller can end with "return
    // Usage(...)". It writes to the error callback whatever quiet_ says, because --quiet keeps
    // errors.
    int Usage(const CommandSyntax& syntax, const std::string& problem) {
        console_.err(std::string(kProgram) + " " + syntax.name + ": " + problem + " (see " + kProgram + " " +
                     syntax.name + " --help)\n");
        return kExitUsage;
    }

    // The counterpart of Usage for a command that was well formed but could not be carried out. It
    // is not silenced by --quiet either, and it adds the line end, so callers pass the text
    // without one.
    int Failed(const std::string& problem) {
        console_.err(std::string(kProgram) + ": " + problem + "\n");
        return kExitTrouble;
    }

    // --quiet: errors only.
    void SetQuiet(bool quiet) { quiet_ = quiet; }

    void Warn(const std::string& problem) {
        if (!quiet_) console_.err(std::string(kProgram) + ": warning: " + problem + "\n");
    }

    // Results on standard output, unless --quiet; on standard error when
    // standard output carries an archive.
    void Out(const std::string& text) {
        // The conditional chooses a callback and the second pair of parentheses calls it. When
        // build sends the archive to standard output, one line of text there would damage the
        // archive, so results move to standard error.
        if (!quiet_) (outCarriesData_ ? console_.err : console_.out)(text);
    }

    // The archive operand "-": standard input or output.
    static bool IsStream(const std::string& operand) { return operand == "-"; }

    // Opens the archive operand, a file or "-" (standard input, which must
    // not be a terminal); `name` is what messages call it.
    bool OpenSource(const std::string& operand, ArchiveSource* source, std::string* name, std::string* problem) {
        if (!IsStream(operand)) {
            *name = operand;
            return source->Open(operand, problem);
        }
        *name = "standard input";
        // A console without an input callback is treated like a terminal: there is nothing to read
        // an archive from, and the same message is given.
        if (console_.inIsTerminal || !console_.in) {
            *problem = "standard input is a terminal: an archive is read from it only through a pipe or a "
                       "redirection";
            return false;
        }
        return source->OpenStream(console_.in, *name, problem);
    }

    std::unique_ptr<Progress> MakeProgress(const ParsedCommand& parsed) {
        // Without a terminal on standard error, or with --quiet, the progress object gets no
        // output callback for a bar. Callers always receive an object, so they can use the pointer
        // without testing it.
        auto progress = parsed.Has("quiet") || !console_.errIsTerminal ? std::make_unique<Progress>()
                                                                       : std::make_unique<Progress>(console_.err);
        // The lines of --verbose are set apart from the bar and also come when standard error is
        // no terminal. The stream is chosen here, so outCarriesData_ must have its final value
        // before this method is called.
        if (parsed.Has("verbose")) progress->SetFileLines(outCarriesData_ ? console_.err : console_.out);
        return progress;
    }

    // An output that exists is replaced only with --force.
    int RefuseExisting(const std::string& output, const ParsedCommand& parsed) {
        std::error_code code;
        // symlink_status looks at the link itself, so a link to a missing file also counts as an
        // existing output and needs --force. The return value 0 means that the caller may go on.
        if (parsed.Has("force") || !fs::exists(fs::symlink_status(HostPath(output), code))) return kExitSuccess;
        return Failed(output + ": exists; --force (-f) replaces it");
    }

    void Totals(const ArchiveTotals& totals) {
        Out(std::to_string(totals.files) + " files, " + std::to_string(totals.directories) +
                     " directories, " + std::to_string(totals.bytes) + " bytes\n");
    }

    int Build(const ParsedCommand& parsed) {
        BuildOptions options;
        // Either option alone selects the form with two releases, so that giving just one of them
        // is refused instead of being read as a plain directory build.
        const bool twoTrees = parsed.Has("from") || parsed.Has("to");
        if (twoTrees && !(parsed.Has("from") && parsed.Has("to"))) return Usage(kBuild, "--from and --to go together");
        // With two trees the only operand is the archive; otherwise a directory comes first. The
        // table allows one or two operands in both forms, so a count that does not fit the form is
        // caught here.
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
                // The rules keep the order of the command line, which matters because the first
                // match wins.
                options.rules.rules.emplace_back(rule.substr(0, equals), type);
            }
        }
        std::string problem;
        // The helpers return 0 for success, so the condition holds only when there is an exit code
        // to pass on. The message has been printed by then.
        if (const int status = GetJobs(kBuild, parsed, &options.jobs)) return status;
        if (parsed.Has("level")) {
            const std::string level = parsed.Value("level");
            // Exactly one digit is accepted, so "0", "10" and "+6" are refused. For "6" the
            // subtraction below gives 6.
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
            // The environment variable is read only when --mtime is absent, so the option wins
            // over it. A variable that is set but empty counts as not set.
            options.modified = seconds;
        } else if (auto epoch = console_.environment ? console_.environment("SOURCE_DATE_EPOCH") : std::nullopt;
                   epoch && !epoch->empty()) {
            // ParseTime also takes the date form that --mtime allows. The digit test comes first
            // because the variable may hold nothing but a plain number of seconds.
            if (epoch->find_first_not_of("0123456789") != std::string::npos || !ParseTime(*epoch, &seconds)) {
                return Usage(kBuild, "SOURCE_DATE_EPOCH '" + *epoch + "' is not a number of seconds");
            }
            options.modified = seconds;
        }
        const bool dryRun = parsed.Has("dry-run");
        // The archive is the last operand in both forms of the command.
        const std::string archive = parsed.operands.back();
        bool wantManifest = false;
        std::string manifestPath;
        ManifestOptions manifestOptions;
        if (const int status = ManifestSettings(parsed, twoTrees, archive, &wantManifest, &manifestPath,
                                                &manifestOptions)) {
            return status;
        }
        const bool toOutput = IsStream(archive);
        if (toOutput) {
            // A dry run writes no archive, so it may name standard output even on a terminal.
            if (!dryRun && (console_.outIsTerminal || !console_.outBytes)) {
                return Failed("standard output is a terminal: an archive is written to it only through a pipe or "
                              "a redirection");
            }
            // Set for a dry run as well, and before MakeProgress and the first call of Out, both
            // of which choose their stream by this flag.
            outCarriesData_ = true;
        }
        // The tool never writes over its own inputs.
        if (!toOutput && parsed.Has("password-file") && SamePath(archive, parsed.Value("password-file"))) {
            return Failed(archive + ": is the password file; the archive would overwrite it");
        }
        // SamePath compares the files themselves, so another spelling or a link to the password
        // file is noticed too. --force does not lift this refusal.
        if (wantManifest && parsed.Has("password-file") && SamePath(manifestPath, parsed.Value("password-file"))) {
            return Failed(manifestPath + ": is the password file; the manifest would overwrite it");
        }
        // The two outputs are compared as paths, because neither has to exist yet and SamePath is
        // true only for existing files.
        if (wantManifest && HostPath(manifestPath) == HostPath(archive)) {
            return Usage(kBuild, "the manifest and the archive cannot be one file");
        }
        // Each input tree is checked against each output, in a dry run too. An output inside a
        // tree could be taken up as input, by this build or by the next one. The conditional makes
        // a temporary vector, which lives until the loop ends.
        for (const std::string& tree : twoTrees ? std::vector<std::string>{parsed.Value("from"), parsed.Value("to")}
                                                : std::vector<std::string>{parsed.operands[0]}) {
            std::vector<std::string> outputs;
            if (!toOutput) outputs.push_back(archive);
            if (wantManifest) outputs.push_back(manifestPath);
            for (const std::string& output : outputs) {
                if (Inside(output, tree)) {
                    return Failed(output + ": lies inside " + tree + ", which the archive is built from; write it "
                                           "elsewhere");
                }
            }
        }
        // This comes before the trees are compared and encoded, so a forgotten --force is reported
        // at once and not after the long work. A dry run writes nothing and skips it.
        if (!dryRun && !toOutput) {
            if (const int status = RefuseExisting(archive, parsed)) return status;
            if (wantManifest) {
                if (const int status = RefuseExisting(manifestPath, parsed)) return status;
            }
        }
        const std::string archiveName = toOutput ? "standard output" : archive;
        auto progress = MakeProgress(parsed);

        std::vector<HostEntry> entries;
        patch::Manifest manifest;
        if (twoTrees) {
            TreeDiff diff;
            const std::string from = parsed.Value("from"), to = parsed.Value("to");
            // The comparison fills one list per outcome: added, changed, same and removed, besides
            // the directories. The entries to store are in diff.store, and those alone go into the
            // archive.
            if (!DiffTrees(HostPath(from), HostPath(to), options.jobs, progress.get(), &diff, &problem)) {
                return Failed(problem);
            }
            // Deltas need the manifest, which marks them and carries the old
            // file's hash the patch program checks before applying one.
            if (wantManifest && !parsed.Has("no-delta")) {
                for (const std::string& path : diff.changed) {
                    // The map leads from a path in the new release to the old file its delta
                    // starts from. A file matched by --unchecked is left out, because a player's
                    // copy may differ and a delta needs the exact old bytes. A path missing from
                    // the map is stored whole.
                    if (!Unchecked(manifestOptions, path)) options.deltaFrom[path] = HostPath(from) / HostPath(path);
                }
            }
            std::map<std::string, DeltaNote> planned;
            // Only a dry run chooses the deltas in advance, so that the plan can show them. A real
            // build learns them while it writes the archive and prints them from totals.deltas, so
            // planned stays empty there.
            if (dryRun && !options.deltaFrom.empty()) {
                std::vector<DeltaNote> deltas;
                if (!ChooseDeltas(diff.store, options, progress.get(), &deltas, &problem)) return Failed(problem);
                for (const DeltaNote& note : deltas) planned[note.path] = note;
            }
            std::string plan;
            for (const std::string& path : diff.added) plan += "added    " + path + "\n";
            for (const std::string& path : diff.changed) {
                auto delta = planned.find(path);
                // A changed file shows as its bare path unless the dry run planned a delta for it.
                plan += "changed  " + (delta == planned.end() ? path : DeltaLine(delta->second)) + "\n";
            }
            for (const std::string& path : diff.same) plan += "same     " + path + "  (left out)\n";
            // With a manifest the patch program removes them; without one
            // nothing tells it to, which is worth a warning.
            if (wantManifest) {
                for (const std::string& path : diff.removed) plan += "removed  " + path + "\n";
                for (const std::string& path : diff.removedDirectories) plan += "removed  " + path + "/\n";
            }
            Out(plan);
            if (!wantManifest) {
                for (const std::string& path : diff.removed) {
                    Warn(PathText(HostPath(from) / HostPath(path)) + ": not in " + to +
                         "; without a manifest the patch cannot remove it");
                }
            }
            for (const std::string& path : diff.newDirectories) {
                Warn(PathText(HostPath(to) / HostPath(path)) +
                     ": a new directory; the patch program creates it (undone if the patch fails) and lists it "
                     "in the game's uninstall log");
            }
            // The count of removed files is given with or without a manifest; only the ending
            // differs, telling whether the patch can act on it.
            Out(std::to_string(diff.added.size()) + " added, " + std::to_string(diff.changed.size()) +
                " changed, " + std::to_string(diff.same.size()) + " left out (identical), " +
                std::to_string(diff.removed.size()) + " only in " + from +
                (wantManifest ? " (the patch removes them)\n" : " (without a manifest the patch cannot remove them)\n"));
            // The manifest is made from the whole diff, so this must run before diff.store is
            // moved out below.
            if (wantManifest && !ManifestOfDiff(diff, HostPath(from), manifestOptions, &manifest, &problem)) {
                return Failed(problem);
            }
            entries = std::move(diff.store);
        } else {
            // With one directory there is nothing to compare. Every entry found is stored, and a
            // manifest, if asked for, is made from the same entries and knows no old contents.
            if (!ScanTree(HostPath(parsed.operands[0]), &entries, &problem)) return Failed(problem);
            if (wantManifest && !ManifestOfTree(entries, manifestOptions, &manifest, &problem)) return Failed(problem);
            if (dryRun) {
                std::string plan;
                for (const HostEntry& entry : entries) {
                    plan += (entry.directory ? "directory " : "file      ") + entry.path + "\n";
                }
                Out(plan);
            }
        }
        // The dry run stops only after the trees were read and the manifest was built. Errors of
        // those steps therefore show up in it as they would in a real build.
        if (dryRun) {
            if (wantManifest) Out("manifest: " + ManifestSummary(manifest) + "\n");
            Out("dry run: " + archiveName + (wantManifest ? " and " + manifestPath : std::string()) + " not written\n");
            return kExitSuccess;
        }
        ArchiveTotals totals;
        // An archive for standard output takes a detour through a temporary file; both ways fill
        // the same totals and problem.
        if (!(toOutput ? WriteToOutput(entries, options, progress.get(), &totals, &problem)
                       : WriteArchive(entries, archive, options, progress.get(), &totals, &problem))) {
            return Failed(problem);
        }
        for (const std::string& line : totals.notCompressed) Out("not compressed: " + line + "\n");
        for (const DeltaNote& note : totals.deltas) {
            Out("changed  " + DeltaLine(note) + "\n");
            // Files are sorted by path.
            auto file = std::lower_bound(manifest.files.begin(), manifest.files.end(), note.path,
                                         [](const patch::ManifestFile& f, const std::string& p) { return f.path < p; });
            // Only writing the archive settles which files became deltas, so the manifest is
            // marked afterwards and turned into text later still. lower_bound may stop at the next
            // greater path, and comparing the paths keeps that neighbour from being marked.
            if (file != manifest.files.end() && file->path == note.path) file->delta = true;
        }
        // No line end here: Totals finishes the line.
        Out(archiveName + ": ");
        Totals(totals);
        if (wantManifest) {
            // The manifest is written last, since it needs the delta marks. If this fails, the
            // archive stays, and the message tells so. The empty third argument means that no
            // permissions are copied from another file.
            const std::string text = patch::WriteManifest(manifest);
            std::string reason;
            if (!WriteHostFile(manifestPath, std::vector<std::uint8_t>(text.begin(), text.end()), std::string(),
                               &reason)) {
                return Failed(manifestPath + ": cannot be written: " + reason + " (the archive " + archiveName +
                              " was)");
            }
            Out(manifestPath + ": " + ManifestSummary(manifest) + "\n");
        }
        return kExitSuccess;
    }

    // True as soon as one glob matches; with no --unchecked given, no path does. Build asks this
    // for each changed file before it allows a delta.
    static bool Unchecked(const ManifestOptions& options, const std::string& path) {
        for (const std::string& glob : options.unchecked)
            if (GlobMatch(glob, path)) return true;
        return false;
    }

    // The manifest options of build: whether a manifest is written, where,
    // and what it says; 0, or the exit code.
    int ManifestSettings(const ParsedCommand& parsed, bool twoTrees, const std::string& archive, bool* want,
                         std::string* path, ManifestOptions* options) {
        static const char* const kSettings[] = {"manifest", "release", "applies-to", "check", "unchecked"};
        // Each setting of the manifest contradicts --no-manifest, and the message names the first
        // one found in the order of the array.
        if (parsed.Has("no-manifest")) {
            for (const char* setting : kSettings) {
                if (parsed.Has(setting)) return Usage(kBuild, std::string("--no-manifest excludes --") + setting);
            }
            *want = false;
            return kExitSuccess;
        }
        *want = twoTrees || parsed.Has("release");
        // For a plain directory a manifest must be asked for with --release. A setting without it
        // would have no effect, so it is refused rather than ignored.
        if (!*want) {
            for (const char* setting : kSettings) {
                if (parsed.Has(setting)) {
                    return Usage(kBuild, std::string("--") + setting +
                                             ": a manifest of one directory needs --release");
                }
            }
            return kExitSuccess;
        }
        // A version is one line of printable text: it is shown to players
        // and compared with the installed one.
        auto badVersion = [](const std::string& version) {
            // The limit of 64 counts bytes, not characters. An empty version is refused as well.
            if (version.empty() || version.size() > 64) return true;
            // The loop reads unsigned bytes so that text beyond ASCII passes: the byte 0xE9 is 233
            // here, but -23 as a signed char, which would fall below 0x20 and be refused.
            for (unsigned char c : version)
                if (c < 0x20 || c == 0x7F) return true;
            return false;
        };
        // Two releases may be built without --release; options->makes then keeps the default of
        // ManifestOptions.
        if (parsed.Has("release")) {
            options->makes = parsed.Value("release");
            if (badVersion(options->makes)) return Usage(kBuild, "--release needs a version of one line");
        }
        if (parsed.lists.count("applies-to")) {
            for (const std::string& version : parsed.lists.at("applies-to")) {
                // One bad version ends the command, although earlier ones are already in the list:
                // the nonzero result makes Build stop before it uses the options.
                if (badVersion(version)) return Usage(kBuild, "--applies-to needs a version of one line");
                options->appliesTo.push_back(version);
            }
        }
        if (parsed.Has("check")) {
            const std::string check = parsed.Value("check");
            if (check == "hashes") options->check = patch::ManifestCheck::Hashes;
            else if (check == "version") options->check = patch::ManifestCheck::Version;
            else return Usage(kBuild, "--check is hashes or version, not '" + check + "'");
        }
        if (parsed.lists.count("unchecked")) options->unchecked = parsed.lists.at("unchecked");
        if (parsed.Has("manifest")) {
            *path = parsed.Value("manifest");
        } else if (archive == "-") {
            // The default path is the archive's name with ".manifest" added, and "-" is no name to
            // derive one from. For "patch.orv" the default is "patch.orv.manifest".
            return Usage(kBuild, "with the archive on standard output, name the manifest's file with --manifest "
                                 "(or give --no-manifest)");
        } else {
            *path = archive + ".manifest";
        }
        return kExitSuccess;
    }

    // Builds the archive in a temporary file (the archive is written with
    // seeks back to its directory records), then copies it to standard
    // output.
    bool WriteToOutput(const std::vector<HostEntry>& entries, const BuildOptions& options, Progress* progress,
                       ArchiveTotals* totals, std::string* problem) {
        // The calls taking an error_code report failures through it instead of throwing, so a
        // missing temporary directory becomes an ordinary message.
        std::error_code code;
        const fs::path directory = fs::temp_directory_path(code);
        if (code) {
            *problem = "no temporary directory to build the archive in: " + code.message();
            return false;
        }
        std::random_device random;
        // The random number keeps builds that run at the same time from choosing the same file.
        const fs::path temporary = directory / ("vermore-pack-output-" + std::to_string(random()) + ".orv");
        if (!WriteArchive(entries, PathText(temporary), options, progress, totals, problem)) return false;
        // Cleared so that the reason in the message comes from this open and not from an earlier
        // call.
        errno = 0;
        std::ifstream in(temporary, std::ios::binary);
        if (!in) {
            *problem = PathText(temporary) + ": cannot be read: " + RuntimeReason(errno);
            fs::remove(temporary, code);
            return false;
        }
        // Gone from its directory while still open, where the system allows
        // that: a copy stopped by a signal or a closed pipe leaves nothing.
        const bool removed = fs::remove(temporary, code);
        // The copy goes in blocks of 1 << 20 = 1048576 bytes, so memory use does not grow with the
        // archive. A file of 2621440 bytes takes two full blocks and one of 524288; the next read
        // gets 0 bytes and ends the loop.
        std::vector<char> buffer(1 << 20);
        bool copied = true;
        for (;;) {
            errno = 0;
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // Only bad() means a read error. The last, shorter block also sets the end and fail
            // bits, and its bytes still have to be written.
            if (in.bad()) {
                *problem = PathText(temporary) + ": cannot be read: " + RuntimeReason(errno);
                copied = false;
                break;
            }
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            errno = 0;
            // A closed pipe or a full disk ends the copy here. The loop breaks instead of
            // returning, so the cleanup below still runs.
            if (!console_.outBytes(buffer.data(), got)) {
                *problem = "standard output cannot be written: " + RuntimeReason(errno);
                copied = false;
                break;
            }
        }
        // Closed first, because a system that refused to remove the open file above lets it go
        // only after this. The second removal is tried only in that case.
        in.close();
        if (!removed) fs::remove(temporary, code);
        return copied;
    }

    // The number of --jobs (0 when not given: one per processor); 0, or the
    // exit code.
    int GetJobs(const CommandSyntax& syntax, const ParsedCommand& parsed, unsigned* count) {
        *count = 0;
        // Leaves the count at 0, which stands for one job per processor. A 0 typed by the user is
        // refused below, so it cannot be mistaken for that default.
        if (!parsed.Has("jobs")) return kExitSuccess;
        const std::string jobs = parsed.Value("jobs");
        // Digits only and at most four of them, so stoi can neither throw nor overflow; the
        // largest number is 9999. "0008" gives 8, while "000" fails the last test.
        if (jobs.empty() || jobs.size() > 4 || jobs.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(jobs) < 1) {
            return Usage(syntax, "--jobs needs a number of at least 1");
        }
        *count = static_cast<unsigned>(std::stoi(jobs));
        return kExitSuccess;
    }

    // The password of --password-file or --ask-password; 0, or the exit code.
    int GetPassword(const CommandSyntax& syntax, const ParsedCommand& parsed, Password* password) {
        // Neither source is preferred over the other; giving both is a usage error.
        if (parsed.Has("password-file") && parsed.Has("ask-password")) {
            return Usage(syntax, "--password-file and --ask-password exclude each other");
        }
        if (parsed.Has("password-file")) {
            const std::string file = parsed.Value("password-file");
            errno = 0;
            std::ifstream in(HostPath(file), std::ios::binary);
            if (!in) return Failed(file + ": the password file cannot be read: " + RuntimeReason(errno));
            // getline fails only when there is nothing at all to read. A file that starts with a
            // line end yields an empty password that still counts as given.
            if (!std::getline(in, password->text)) return Failed(file + ": the password file is empty");
            // The file is opened in binary mode, so a line ending in CR LF keeps its CR, which
            // would otherwise become part of the password.
            if (!password->text.empty() && password->text.back() == '\r') password->text.pop_back();
            password->given = true;
        } else if (parsed.Has("ask-password")) {
            // The prompt is for a terminal; when none can be used, the command fails rather than
            // going on without a password.
            if (!ReadHiddenLine("password: ", &password->text)) return Failed("no terminal to ask the password on");
            password->given = true;
        }
        return kExitSuccess;
    }

    // The manifest of list and check: the file of --manifest, else the one
    // the program carries; 0, or the exit code.
    // With `besideArchive`, an archive file that carries none takes the
    // manifest build wrote beside it, when there is one.
    int GetManifest(const ParsedCommand& parsed, const ArchiveSource& source, patch::Manifest* manifest,
                    bool* present, bool besideArchive = false) {
        // The sources are tried in a fixed order: --manifest, then what the program carries, then
        // the file beside the archive. The first one found is parsed at the end, so the same
        // checks apply to all three. `origin` follows the source for the messages.
        std::string text, problem;
        std::string origin = parsed.operands[0];
        std::error_code code;
        if (parsed.Has("manifest")) {
            origin = parsed.Value("manifest");
            std::vector<std::uint8_t> bytes;
            // A manifest that was named must be readable; there is no falling back to the one the
            // program carries.
            if (!ReadHostFile(origin, &bytes)) return Failed(origin + ": cannot be read");
            text.assign(bytes.begin(), bytes.end());
            *present = true;
        } else if (!source.ReadManifest(&text, present, &problem)) {
            return Failed(origin + ": " + problem);
        } else if (!*present && besideArchive && !IsStream(origin) && std::string(source.Form()) == "archive file" &&
                   fs::is_regular_file(HostPath(origin + ".manifest"), code)) {
            // Reached only for an archive file that was opened by name and has a manifest beside
            // it. A program without a manifest and standard input never get here. `origin` changes
            // so that an error names the manifest and not the archive.
            origin += ".manifest";
            std::vector<std::uint8_t> bytes;
            if (!ReadHostFile(origin, &bytes)) return Failed(origin + ": cannot be read");
            text.assign(bytes.begin(), bytes.end());
            *present = true;
        }
        // Finding no manifest is no error: the result is 0 with *present false, and the manifest
        // stays as it came in. Callers must look at the flag before using it.
        if (*present && !patch::ReadManifest(text.data(), text.size(), manifest, &problem)) {
            return Failed(origin + ": not a manifest this tool can read: " + problem);
        }
        return kExitSuccess;
    }

    int List(const ParsedCommand& parsed) {
        ArchiveSource source;
        std::string problem, text, name;
        if (!OpenSource(parsed.operands[0], &source, &name, &problem)) return Failed(problem);
        patch::Manifest manifest;
        bool hasManifest = false;
        // Called without besideArchive, so a listing uses a manifest beside the archive only when
        // --manifest names it.
        if (const int status = GetManifest(parsed, source, &manifest, &hasManifest)) return status;
        ArchiveTotals totals;
        if (parsed.Has("json")) {
            // A null pointer tells the listing that there is no manifest; an empty one would look
            // like a manifest without files.
            if (!ListJson(source.Archive(), name, source.Form(), &text, &totals, &problem,
                          hasManifest ? &manifest : nullptr)) {
                return Failed(problem);
            }
        } else {
            text = name + " (" + source.Form() + ")\n";
            if (hasManifest) text += "manifest: " + ManifestSummary(manifest) + "\n";
            if (!ListLong(source.Archive(), &text, &totals, &problem, hasManifest ? &manifest : nullptr)) {
                return Failed(problem);
            }
        }
        // The whole text is built before any of it is printed, so a damaged archive does not leave
        // half a JSON document on standard output. It skips Out because this command has neither
        // --quiet nor an archive to write.
        console_.out(text);
        return kExitSuccess;
    }

    // The totals of an archive's files, for the progress bar.
    bool Count(ORVASArchive& archive, std::uint64_t* files, std::uint64_t* bytes, std::string* problem) {
        *files = *bytes = 0;
        // Directories are left out of both sums, and the bytes are the sizes the entries declare.
        // Nothing is decoded, so this pass is short compared with the work it measures.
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
        // The password and the number of jobs are settled before the archive is opened, so a usage
        // error appears without reading it. The table passed along decides which command the
        // message names.
        if (const int status = GetPassword(extract ? kExtract : kTest, parsed, &password)) return status;
        DecodeWorkers decoding;
        if (const int status = GetJobs(extract ? kExtract : kTest, parsed, &decoding.workers)) return status;
        ArchiveSource source;
        std::string problem, name;
        if (!OpenSource(parsed.operands[0], &source, &name, &problem)) return Failed(problem);
        // The manifest says which entries are deltas: the one named, the
        // one the program carries, or the one build wrote beside the archive.
        patch::Manifest manifest;
        bool hasManifest = false;
        if (const int status = GetManifest(parsed, source, &manifest, &hasManifest, /*besideArchive=*/true)) {
            return status;
        }
        // Holds a pointer to the local manifest, which therefore has to live until the decoding is
        // done. Without a manifest the pointer is not set, and no entry can be known as a delta.
        DeltaEntries deltas;
        if (hasManifest) deltas.manifest = &manifest;
        if (parsed.Has("from")) {
            std::error_code code;
            // Checked before decoding starts, so a mistyped old release is reported at once and
            // not at the first delta.
            if (!fs::is_directory(HostPath(parsed.Value("from")), code)) {
                return Failed(parsed.Value("from") + ": not a directory");
            }
            deltas.from = parsed.Value("from");
        }
        auto progress = MakeProgress(parsed);
        std::uint64_t files = 0, bytes = 0;
        // The archive is walked once just to count, since Start needs the totals before the first
        // entry is decoded.
        if (!Count(source.Archive(), &files, &bytes, &problem)) return Failed(problem);
        progress->Start(extract ? "extracting" : "testing", files, bytes);
        ArchiveTotals totals;
        decoding.readers = source.Readers();
        // Both calls share the totals, password, progress, deltas and workers. Extraction also
        // gets the directory and the archive's path, which is empty for standard input because a
        // stream has none.
        const bool done = extract ? ExtractArchive(source.Archive(), parsed.operands[1], &totals, &problem, password,
                                                   progress.get(), IsStream(parsed.operands[0]) ? "" : parsed.operands[0],
                                                   deltas, decoding)
                                  : TestArchive(source.Archive(), &totals, &problem, password, progress.get(), {},
                                                deltas, decoding);
        // Runs after a failure as well, before the message is printed, so that the progress
        // display is ended first.
        progress->Finish();
        if (!done) return Failed(problem);
        Totals(totals);
        // Reached only when every entry passed, because a failure has returned above.
        if (!extract) Out("all entries are intact\n");
        return kExitSuccess;
    }

    int Check(const ParsedCommand& parsed) {
        Password password;
        if (const int status = GetPassword(kCheck, parsed, &password)) return status;
        ArchiveSource source;
        std::string problem, name;
        if (!OpenSource(parsed.operands[0], &source, &name, &problem)) return Failed(problem);
        patch::Manifest manifest;
        bool hasManifest = false;
        if (const int status = GetManifest(parsed, source, &manifest, &hasManifest)) return status;
        auto progress = MakeProgress(parsed);
        // With a manifest that was named or carried, the verdict comes from the hashes in it, and
        // the archive's entries are not compared at all. The code below is for archives without
        // one.
        if (hasManifest) return CheckWithManifest(manifest, parsed.operands[1], progress.get());
        // An archive file compared alone: the manifest build wrote beside it
        // still tells which entries are deltas, whose bytes are not the file.
        patch::Manifest beside;
        bool hasBeside = false;
        // The call above found no manifest, so this one can only add the file beside the archive.
        // It is kept in its own variable because it just marks the deltas: the verdict is still
        // patched or not patched, never neither.
        if (const int status = GetManifest(parsed, source, &beside, &hasBeside, /*besideArchive=*/true)) return status;
        DeltaEntries deltas;
        if (hasBeside) deltas.manifest = &beside;
        std::vector<CheckItem> items;
        CheckTotals totals;
        if (!CheckGame(source.Archive(), HostPath(parsed.operands[1]), progress.get(), &items, &totals, &problem,
                       password, deltas)) {
            return Failed(problem);
        }
        std::string text;
        for (const CheckItem& item : items) {
            std::string action = CheckActionName(item.action);
            // resize pads the name to a column of ten characters, so a name of seven letters gets
            // three blanks; a longer one would be cut.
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
        // The exit code asks the same question as the text above, so the two agree, and with
        // --quiet the code alone is the answer.
        return totals.Patched() ? kExitSuccess : kExitNegative;
    }

    int CheckWithManifest(const patch::Manifest& manifest, const std::string& game, Progress* progress) {
        ManifestCheckResult result;
        std::string problem;
        if (!CheckGameWithManifest(manifest, HostPath(game), progress, &result, &problem)) return Failed(problem);
        std::string text;
        std::size_t toWrite = 0, toRemove = 0;
        for (const ManifestCheckItem& item : result.items) {
            std::string state = item.state;
            state.resize(10, ' ');
            // The lookup returns null for a path that the manifest only removes, hence the test
            // before the delta mark is read.
            const patch::ManifestFile* file = manifest.FindFile(item.path);
            text += state + item.path + (file && file->delta ? "  (delta: needs its old content)" : "") + "\n";
            // Counts what the patch still has to do. Items already in their patched state are
            // skipped, and so are directories, which are known by the '/' at the end of the path.
            if (!item.asPatched && item.path.back() != '/') {
                // The conditional picks one of the two counters and the increment applies to it. A
                // path the manifest lists as a file will be written; any other is one the patch
                // removes.
                ++(manifest.FindFile(item.path) ? toWrite : toRemove);
            }
        }
        // The two clear states print and return here. Only Neither leaves the switch and goes on
        // to the longer message.
        switch (result.installation) {
        case Installation::Patched:
            text += "patched: the game is release " + manifest.makes + " as this patch makes it\n";
            Out(text);
            return kExitSuccess;
        case Installation::Unpatched:
            text += "not patched: the patch applies (" + std::to_string(toWrite) + " files to write, " +
                    std::to_string(toRemove) + " to remove)\n";
            Out(text);
            return kExitNegative;
        case Installation::Neither: break;
        }
        // The first few of each kind, so that a long list stays one line.
        auto name = [](const std::vector<std::string>& paths) {
            constexpr std::size_t kNamed = 5;
            std::string named;
            // At most five names are joined. Seven paths a to g give "a, b, c, d, e, ...", while
            // exactly five end without the dots. The count printed before the names tells the full
            // number.
            for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) named += (i ? ", " : "") + paths[i];
            return named + (paths.size() > kNamed ? ", ..." : "");
        };
        text += "neither release:";
        if (!result.differing.empty()) {
            text += " " + std::to_string(result.differing.size()) + " differ from both (" + name(result.differing) + ")";
        }
        if (!result.alreadyPatched.empty()) {
            // The semicolon is needed only behind a first group: "neither release: 2 differ from
            // both (a, b); 1 as the patch leaves them (c)". When no file differs from both, the
            // second group follows the colon directly.
            text += std::string(result.differing.empty() ? "" : ";") + " " +
                    std::to_string(result.alreadyPatched.size()) + " as the patch leaves them (" +
                    name(result.alreadyPatched) + ")";
        }
        text += "\n";
        Out(text);
        return kExitNeither;
    }

    int Attach(const ParsedCommand& parsed) {
        // Stays 0 when --language is absent. As 0 is refused as an argument, it can pass "not
        // given" on to AttachArchive.
        long language = 0;
        if (parsed.Has("language")) {
            const std::string text = parsed.Value("language");
            char* end = nullptr;
            // Base 0 lets the prefix choose the notation, so "1033" and "0x409" give the same
            // number.
            language = std::strtol(text.c_str(), &end, 0);
            // Text left after the number, as in "1033x", shows as a nonzero *end. A number too
            // large for long comes back as its limit and fails the upper bound, so the later cast
            // to 16 bits loses nothing.
            if (text.empty() || *end != '\0' || language <= 0 || language > 0xFFFF) {
                return Usage(kAttach, "--language needs a number from 1 to 65535");
            }
        }
        const std::string& programPath = parsed.operands[0];
        const std::string& archivePath = parsed.operands[1];
        const std::string output = parsed.Has("output") ? parsed.Value("output") : programPath;
        // Rewriting the program in place needs no --force, and naming the program itself with -o
        // counts as that, even in another spelling.
        if (parsed.Has("output") && !SamePath(output, programPath)) {
            if (const int status = RefuseExisting(output, parsed)) return status;
        }
        if (parsed.Has("manifest") && parsed.Has("no-manifest")) {
            return Usage(kAttach, "--manifest and --no-manifest exclude each other");
        }
        // --from works only while entries are decoded and a manifest marks the deltas. Either
        // excluded option takes one of these away, so the old release would go unused.
        if (parsed.Has("from") && (parsed.Has("no-manifest") || parsed.Has("no-verify"))) {
            return Usage(kAttach, std::string("--from rebuilds the deltas the manifest names while the entries are "
                                              "read; it excludes --") +
                                      (parsed.Has("no-manifest") ? "no-manifest" : "no-verify"));
        }
        std::string manifestPath;
        std::vector<std::uint8_t> manifestBytes;
        patch::Manifest manifest;
        bool carryManifest = false;
        if (!parsed.Has("no-manifest")) {
            std::error_code code;
            manifestPath = parsed.Has("manifest") ? parsed.Value("manifest") : archivePath + ".manifest";
            // A manifest that was named is carried in any case, so a missing file becomes an error
            // below. The default one is carried only when it exists.
            carryManifest = parsed.Has("manifest") || fs::exists(HostPath(manifestPath), code);
        }
        if (carryManifest) {
            // The bytes are kept as read, and these go into the program. The parsed form serves
            // only the checks and the summary.
            if (!ReadHostFile(manifestPath, &manifestBytes)) return Failed(manifestPath + ": cannot be read");
            std::string problem;
            if (!patch::ReadManifest(manifestBytes.data(), manifestBytes.size(), &manifest, &problem)) {
                return Failed(manifestPath + ": not a manifest this tool can read: " + problem);
            }
        }
        // The archive is opened if its entries are to be decoded or compared with a manifest. With
        // --no-verify and no manifest, the whole block is skipped. Its scope also ends the use of
        // `source` before the file is read again as plain bytes.
        if (!parsed.Has("no-verify") || carryManifest) {
            ArchiveSource source;
            std::string problem;
            if (!source.Open(archivePath, &problem)) return Failed(problem);
            ManifestAgreement agreement(manifest);
            if (!parsed.Has("no-verify")) {
                // The patch program opens its entries without a password: what
                // it could not read would fail every player's patch. The same
                // decoding gives the hashes the manifest must hold.
                ArchiveTotals totals;
                EntryDigestVisitor digests;
                DeltaEntries deltas;
                if (carryManifest) {
                    // Called for entries as they are tested, so the archive is decoded just once
                    // for both checks. The lambda refers to `agreement`, which stands in the
                    // enclosing block and outlives the test. Without a manifest the visitor stays
                    // empty.
                    digests = [&](const ArchiveEntryInfo&, const std::string& path, std::uint64_t size,
                                  const Sha256Digest* digest) { agreement.Entry(path, &size, digest); };
                    deltas.manifest = &manifest;
                    if (parsed.Has("from")) deltas.from = parsed.Value("from");
                }
                // The empty braces pass a password that is not given, and the null pointer means
                // no progress. The worker count 0 has the meaning GetJobs gives it.
                if (!TestArchive(source.Archive(), &totals, &problem, {}, nullptr, digests, deltas,
                                 DecodeWorkers{0, source.Readers()})) {
                    return Failed(archivePath + ": the patch program could not apply this archive (an entry built "
                                  "with a password, damaged, or named so that no game folder can hold it):\n" +
                                  problem);
                }
            } else {
                // A delta's entry holds the difference, not the file: its size
                // says nothing about the file's.
                DeltaEntries deltas{&manifest, {}};
                // With --no-verify only the directory records are read. Names and sizes can still
                // be compared, but there is no content to hash, so the digest is null.
                auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string&) {
                    const std::uint64_t size = info.size;
                    // The manifest's file list has no directories, so these must not reach Entry,
                    // which would report them as missing there.
                    if (!info.IsDirectory()) agreement.Entry(path, deltas.Find(path) ? nullptr : &size, nullptr);
                    return true;
                };
                if (!WalkArchive(source.Archive(), visit, &problem)) return Failed(problem);
            }
            // Asked only after all entries were visited, since a file counts as missing when no
            // entry brought it. Without a manifest the object holds nothing to compare and is not
            // asked.
            if (carryManifest && !agreement.Agrees(&problem)) {
                return Failed(manifestPath + ": does not describe " + archivePath + ": " + problem);
            }
        }
        // Both files are held in memory whole. The program is changed there, and nothing on disk
        // is touched until AttachArchive has succeeded.
        std::vector<std::uint8_t> program, archive;
        if (!ReadHostFile(programPath, &program)) return Failed(programPath + ": cannot be read: " + RuntimeReason(errno));
        if (!ReadHostFile(archivePath, &archive)) return Failed(archivePath + ": cannot be read: " + RuntimeReason(errno));
        std::string problem;
        const bool pe = KindOfProgram(program) == ProgramKind::PE;
        static const std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
        // The four bytes are the standard start of an ELF file. The length is tested first because
        // the comparison reads four bytes whatever the size.
        if (!pe && (program.size() < 4 || !std::equal(kElf, kElf + 4, program.begin()))) {
            return Failed(programPath + ": not a program (neither a Windows nor a Linux executable)");
        }
        // Changes `program` in place. A null manifest pointer stands for carrying none, which is
        // different from passing an empty one.
        if (!AttachArchive(&program, archive, static_cast<std::uint16_t>(language), &problem,
                           carryManifest ? &manifestBytes : nullptr)) {
            return Failed(programPath + ": " + problem);
        }
        std::string reason;
        // The program's path comes along as the model for the permissions, so a result written to
        // another file with -o stays executable.
        if (!WriteHostFile(output, program, programPath, &reason)) return Failed(output + ": cannot be written: " + reason);
        Out(output + ": " + std::to_string(archive.size()) + " archive bytes attached " +
            (pe ? "as resource RT_RCDATA/IDR_ARCHIVE" : "after the program, with a trailer") + "\n");
        if (carryManifest) {
            Out(output + ": carries the manifest " + manifestPath + " (" + ManifestSummary(manifest) + ")\n");
        }
        return kExitSuccess;
    }

private:
    // Both paths name one existing file.
    static bool SamePath(const std::string& a, const std::string& b) {
        std::error_code code;
        // equivalent asks the file system, so links and different spellings of one file count as
        // the same. A path that does not exist gives an error or false, and both mean "not the
        // same".
        return fs::equivalent(HostPath(a), HostPath(b), code) && !code;
    }
    // `path` would lie inside the directory `tree`.
    static bool Inside(const std::string& path, const std::string& tree) {
        std::error_code code;
        // weakly_canonical resolves the links in the part of the path that exists and accepts the
        // rest, which an output not yet written needs. Comparing the plain text would miss a link
        // that leads into the tree.
        const fs::path file = fs::weakly_canonical(fs::absolute(HostPath(path)), code);
        if (code) return false;
        const fs::path root = fs::weakly_canonical(fs::absolute(HostPath(tree)), code);
        if (code) return false;
        // Compares name by name, not letter by letter: with the tree /a/b, the file /a/b/c.orv is
        // inside and /a/bc is not. The second condition excludes the tree itself, where both paths
        // end together.
        auto mismatch = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        return mismatch.first == root.end() && mismatch.second != file.end();
    }

    // On failure errno holds the reason.
    static bool ReadHostFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
        std::error_code code;
        // Some systems let a stream open a directory and fail only on reading. The test up front
        // gives one clear reason everywhere.
        if (fs::is_directory(HostPath(path), code)) {
            errno = EISDIR;
            return false;
        }
        // Cleared so that a value left by an earlier call is not reported as the reason.
        errno = 0;
        std::ifstream in(HostPath(path), std::ios::binary);
        if (!in) return false;
        bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    }

    // Written beside the target and renamed over it, so a failure never
    // leaves a half-written program; the target keeps the permissions of
    // `like` (when given). On failure `reason` says why.
    static bool WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                              const std::string& like, std::string* reason) {
        const fs::path target = HostPath(path);
        // The temporary file lies in the target's own directory, because a rename can replace a
        // file in one step only within one file system.
        const fs::path temporary = HostPath(path + ".tmp-vermore-pack");
        std::error_code code;
        {
            errno = 0;
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Closed before the stream is tested: data still in the buffer is written here, so a
            // full disk may show only now. It also has to be closed before the rename, which some
            // systems refuse for an open file.
            out.close();
            if (!out) {
                *reason = RuntimeReason(errno);
                fs::remove(temporary, code);
                return false;
            }
        }
        // Done before the rename, so the target does not appear under its name with the default
        // permissions of a new file first.
        if (!like.empty()) fs::permissions(temporary, fs::status(HostPath(like), code).permissions(), code);
        fs::rename(temporary, target, code);
        if (code) {
            *reason = code.message();
            // A failed rename leaves the old target as it was; just the temporary file has to go.
            fs::remove(temporary, code);
            return false;
        }
        return true;
    }

    const Console& console_;
    // Read by Warn and Out alone. RunTool sets it before it starts a command.
    bool quiet_ = false;
    bool outCarriesData_ = false;  // build writes its archive to standard output
};

}  // namespace

int RunTool(const std::vector<std::string>& arguments, const Console& console) {
    // No arguments at all is a wrong command line, so the help goes to standard error with the
    // usage code. When the user asks for help, the same text goes to standard output with 0.
    if (arguments.empty()) {
        console.err(ProgramHelp(kProgram, kCommands));
        return kExitUsage;
    }
    if (arguments[0] == "--version" || arguments[0] == "-V") {
        console.out(std::string(kProgram) + " " + kVersion + "\n");
        return kExitSuccess;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        // "help build" and "--help build" show the help of that command. A name that matches none
        // falls through to the general help.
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
        // The names in kCommands differ from one another, so at most one candidate matches and the
        // loop needs no early exit.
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
    // The first argument is the command's name and is left out. The list is known not to be empty
    // here, so begin() + 1 is valid.
    if (!ParseCommand(*syntax, std::vector<std::string>(arguments.begin() + 1, arguments.end()), &parsed, &problem)) {
        return tool.Usage(*syntax, problem);
    }
    // Asked before the options are checked against each other, so --help also works on a command
    // line that would be refused otherwise.
    if (parsed.help) {
        console.out(CommandHelp(kProgram, *syntax));
        return kExitSuccess;
    }
    if (parsed.Has("quiet") && parsed.Has("verbose")) return tool.Usage(*syntax, "--quiet and --verbose exclude each other");
    tool.SetQuiet(parsed.Has("quiet"));
    // The table's address identifies the command, so each name is spelled only once, in its table.
    // The last line takes what remains, which is kAttach.
    if (syntax == &kBuild) return tool.Build(parsed);
    if (syntax == &kList) return tool.List(parsed);
    if (syntax == &kExtract) return tool.ExtractOrTest(parsed, true);
    if (syntax == &kTest) return tool.ExtractOrTest(parsed, false);
    if (syntax == &kCheck) return tool.Check(parsed);
    return tool.Attach(parsed);
}

}  // namespace pack
