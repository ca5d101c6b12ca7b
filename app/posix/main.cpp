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
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/dialog_ids.h"
#include "app/patch_command.h"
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

// The main dialog's life: everything it owns is released before the library
// closes.
void RunMainDialog() {
    PatchSession session;
    EString caption = ApplicationTitle();
    Terminal terminal;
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
        PatchReport report = ReportFor(session.Start());
        plat::ShowMessageBox(report.text, caption.GetText(), report.boxType);
        if (report.endsDialog) break;
    }
    std::printf("[EndDialog %d]\n", IDD_PATCH_DIALOG);
}

int main() {
    vktInitializeLibrary();
    RunMainDialog();
    vktCloseLibrary();
    return 0;
}
