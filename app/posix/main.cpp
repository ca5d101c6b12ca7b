// The terminal front end of the patch program.
//
// The main dialog (template 102) and the version dialog (template 100) are
// printed with their control ids and texts; keys stand for the buttons:
//
//   Enter       "開始" (id 1): the start command
//   Escape, q   "終了" (id 2): ends the program without a message
//   v           the system-menu item "ヴェルモアパッチのバージョン" (id 0x0010)
//
// On a terminal the keys act at once; from a pipe each key is a line (an
// empty line is Enter, end of input is Escape). Message boxes print their
// type and text and wait for Enter (platform/message_box.h). The dialog and
// the boxes read through one unbuffered input path
// (platform/posix/console_input.h).
//
// While the start command copies, a terminal on standard error shows a
// one-line progress bar (files, bytes, rate, time left; the line of the
// publisher's tool), redrawn in place and cleared before the outcome's
// message box. When standard error is not a
// terminal nothing is drawn. A file in use is asked about in a Retry/Cancel
// box.
//
// Options (an addition for unattended runs; without them the program
// behaves as above):
//   --yes         silent: nothing is printed and nothing is read; a file in
//                 use fails the patch instead of being asked about
//   --log <file>  a plain-text UTF-8 log of the run (PatchSession::SetLog)
//   --help, --version
//
// Exit status: ExitCodeFor (app/patch_command.h), in both modes.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialog_ids.h"
#include "app/patch_command.h"
#include "app/progress_line.h"
#include "app/texts.h"
#include "foundation/startup/startup.h"
#include "platform/message_box.h"
#include "platform/posix/console_input.h"
#include "platform/posix/text.h"

namespace {

enum class Key { Enter, Escape, Version, Other };

std::string Utf8(const char* sjis) { return plat::posix::SjisToUtf8(sjis); }

class Terminal {
public:
    Terminal() {
        raw_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (raw_) {
            termios keys = saved_;
            keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            keys.c_cc[VMIN] = 1;
            keys.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &keys);
        }
    }
    ~Terminal() {
        if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }

    // The same input path as the message boxes: a key typed right after
    // the Enter that closed a box is read here, not lost in a buffer.
    Key ReadKey() {
        int c = plat::posix::ReadConsoleKey();
        if (c < 0) return Key::Escape;
        return Classify(static_cast<char>(c));
    }

private:
    static Key Classify(char c) {
        switch (c) {
        case '\n': case '\r': case 0: return Key::Enter;
        case 0x1B: case 'q': case 'Q': return Key::Escape;
        case 'v': case 'V': return Key::Version;
        default: return Key::Other;
        }
    }

    bool raw_ = false;
    termios saved_{};
};

// The copy's progress on standard error, in the line the publisher's tool
// draws too (app/progress_line.h).
class ProgressBar {
public:
    ProgressBar() : line_([](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }) {
        line_.Start("patching");
    }

    static void Observe(const CopyFigures& f, void* bar) {
        static_cast<ProgressBar*>(bar)->line_.Update({f.filesDone, f.filesTotal, f.bytesDone, f.bytesTotal});
    }

    // Removes the bar, leaving the cursor at the start of an empty line.
    void Clear() { line_.Clear(); }

private:
    ProgressLine line_;
};

void ShowVersionDialog(Terminal& terminal) {
    std::printf("[Dialog %d caption=%s]\n", IDD_ABOUTBOX, Utf8(texts::kVersionMenuItem).c_str());
    std::printf("[icon %d]\n", IDR_MAINFRAME);
    std::printf("[%d] %s\n", IDC_VERSION_LINE, Utf8(texts::kVersionLine).c_str());
    std::printf("[%d] %s\n", IDC_COPYRIGHT_LINE, Utf8(texts::kCopyrightLine).c_str());
    std::printf("[1] OK (Enter)\n");
    std::fflush(stdout);
    for (;;) {
        Key key = terminal.ReadKey();
        if (key == Key::Enter || key == Key::Escape) break;
    }
    std::printf("[EndDialog %d]\n", IDD_ABOUTBOX);
}

void ShowMainDialog() {
    std::printf("[Dialog %d caption=%s]\n", IDD_PATCH_DIALOG, Utf8(texts::kProductName).c_str());
    std::printf("[%d] %s\n", IDC_GROUP_TITLE, Utf8(texts::kGroupTitle).c_str());
    std::printf("[%d] %s\n", IDC_DESCRIPTION, Utf8(ExpandTemplateText(texts::kDescriptionTemplate).GetText()).c_str());
    std::printf("[1] %s (Enter)  [2] %s (Esc, q)  [v] %s\n", Utf8(texts::kStartButton).c_str(),
                Utf8(texts::kEndButton).c_str(), Utf8(texts::kVersionMenuItem).c_str());
    std::fflush(stdout);
}

}  // namespace

struct RetryContext {
    ProgressBar* bar;
    const EString* caption;
};

// A file to replace is in use: the Retry/Cancel box ("r" or Enter retries).
bool AskRetry(const std::string& path, void* context) {
    auto* retry = static_cast<RetryContext*>(context);
    retry->bar->Clear();
    return plat::ShowMessageBox(InUseQuestion(path).GetText(), retry->caption->GetText(),
                                plat::kBoxRetryCancel | plat::kBoxIconExclamation) == plat::kAnswerRetry;
}

// Writes each line of the run's log to a file, in UTF-8, with the install
// paths in the form of this system ('/' between components). Each line is
// flushed, so that a log of a run that was killed ends where the run did.
class FileLog : public PatchLog {
public:
    explicit FileLog(std::FILE* file) : file_(file) {}
    void Line(const std::string& sjis) override {
        std::string text = plat::posix::SjisToUtf8(sjis);
        for (char& c : text)
            if (c == '\\') c = '/';  // in UTF-8 a 0x5C byte is always the backslash
        std::fprintf(file_, "%s\n", text.c_str());
        std::fflush(file_);
    }

private:
    std::FILE* file_;
};

// The main dialog's life: everything it owns is released before the library
// closes. Returns the program's exit status.
int RunMainDialog(PatchLog* log) {
    PatchSession session;
    session.SetLog(log);
    EString caption = ApplicationTitle();
    // A patch stopped in the game (killed, power lost) is settled before
    // anything else.
    (void)session.RecoverAtStart();
    Terminal terminal;
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    int exitCode = 0;
    ShowMainDialog();
    for (;;) {
        Key key = terminal.ReadKey();
        if (key == Key::Escape) break;
        if (key == Key::Version) {
            ShowVersionDialog(terminal);
            ShowMainDialog();
            continue;
        }
        if (key != Key::Enter) continue;
        ProgressBar bar;
        // The bar is drawn only on a terminal; the question of a file in
        // use is asked in every case.
        CopyProgress progress(showProgress ? ProgressBar::Observe : nullptr, &bar);
        RetryContext retry{&bar, &caption};
        progress.SetRetryPrompt(AskRetry, &retry);
        const PatchOutcome outcome = session.Start(&progress);
        PatchReport report = ReportFor(outcome, session.Failure());
        bar.Clear();
        plat::ShowMessageBox(report.text.GetText(), caption.GetText(), report.boxType);
        exitCode = ExitCodeFor(outcome, session.Failure().status);
        if (report.endsDialog) break;
    }
    std::printf("[EndDialog %d]\n", IDD_PATCH_DIALOG);
    return exitCode;
}

// The silent run: the start command once, without a dialog, a box or a
// question (no prompt is set, so a file in use fails the patch).
int RunSilent(PatchLog* log) {
    PatchSession session;
    session.SetLog(log);
    (void)session.RecoverAtStart();
    CopyProgress progress;
    const PatchOutcome outcome = session.Start(&progress);
    return ExitCodeFor(outcome, session.Failure().status);
}

int main(int argc, char** argv) {
    // The name as started (the library, which ApplicationTitle needs, is not
    // up yet).
    std::string program = argc > 0 && argv[0] ? argv[0] : "vermore-patch";
    if (std::size_t slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
    const PatchOptions options = ParsePosixOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), options.error.c_str(), PosixUsage(program).c_str());
        return kExitFailed;
    }
    if (options.help) {
        std::fputs(PosixUsage(program).c_str(), stdout);
        return kExitApplied;
    }
    if (options.version) {
        std::printf("%s %s\n", program.c_str(), texts::kPatchVersion);
        return kExitApplied;
    }
    std::FILE* logFile = nullptr;
    if (!options.log.empty()) {
        // Each run writes its own log, as installers do.
        logFile = std::fopen(options.log.c_str(), "w");
        if (!logFile) {
            std::fprintf(stderr, "%s: cannot open the log %s: %s\n", program.c_str(), options.log.c_str(),
                         std::strerror(errno));
            return kExitFailed;
        }
    }
    FileLog log(logFile);
    vktInitializeLibrary();
    const int exitCode = options.silent ? RunSilent(logFile ? &log : nullptr) : RunMainDialog(logFile ? &log : nullptr);
    vktCloseLibrary();
    if (logFile) std::fclose(logFile);
    return exitCode;
}
