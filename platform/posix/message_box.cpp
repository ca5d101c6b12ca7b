// Message boxes on a terminal: the box is printed, the answer read from stdin
// through the front end's one input path (ReadConsoleKey).
#include "platform/message_box.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/console_input.h"
#include "platform/posix/text.h"

namespace plat {

namespace posix {

namespace {

// One byte from standard input; -1 at the end (or on an error).
int ReadByte() {
    for (;;) {
        unsigned char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 1) return c;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

bool KeysAreBytes() {
    termios mode{};
    return isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &mode) == 0 && !(mode.c_lflag & ICANON);
}

int ReadConsoleKey() {
    int first = ReadByte();
    if (first < 0 || KeysAreBytes()) return first;
    // A line is one key: the rest of it is read one byte at a time, so that
    // nothing after its end is taken from the descriptor.
    for (int c = first; c != '\n';) {
        c = ReadByte();
        if (c < 0) break;
    }
    return first == '\r' ? '\n' : first;
}

}  // namespace posix

int ShowMessageBox(const char* text, const char* caption, std::uint32_t type) {
    std::string line = "[MessageBox type=0x";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(type));
    line += hex;
    line += " caption=";
    line += posix::SjisToUtf8(caption ? caption : "");
    line += "] ";
    line += posix::SjisToUtf8(text ? text : "");
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    const bool yesNo = (type & 0x0F) == kBoxYesNo;
    const bool retryCancel = (type & 0x0F) == kBoxRetryCancel;
    auto answers = [&](int key) {
        if (key == '\n' || key == '\r' || key == ' ' || key == 0x1B) return true;
        if (yesNo) return key == 'y' || key == 'Y' || key == 'n' || key == 'N';
        if (retryCancel) return key == 'r' || key == 'R' || key == 'c' || key == 'C';
        return false;
    };
    int answer = posix::ReadConsoleKey();
    // Key by key, only the keys that answer a box close it.
    while (answer >= 0 && posix::KeysAreBytes() && !answers(answer)) answer = posix::ReadConsoleKey();
    if (answer < 0) return yesNo ? kAnswerNo : kAnswerCancel;
    if (yesNo) return (answer == 'n' || answer == 'N' || answer == 0x1B) ? kAnswerNo : kAnswerYes;
    if (retryCancel) return (answer == 'c' || answer == 'C' || answer == 0x1B) ? kAnswerCancel : kAnswerRetry;
    return kAnswerOk;
}

}  // namespace plat
