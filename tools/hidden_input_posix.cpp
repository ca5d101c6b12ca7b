// ReadHiddenLine on POSIX: the controlling terminal with ECHO cleared.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "tools/hidden_input.h"

namespace pack {

bool ReadHiddenLine(const char* prompt, std::string* line) {
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    termios saved{};
    if (tcgetattr(tty, &saved) != 0) {
        close(tty);
        return false;
    }
    // Changes a copy, so that `saved` still holds the original flags for the restore.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the final newline, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    (void)!write(tty, prompt, std::strlen(prompt));
    // TCSAFLUSH also drops input typed before the switch. If the switch fails, the loop is skipped
    // rather than reading with echo on.
    bool read = tcsetattr(tty, TCSAFLUSH, &quiet) == 0;
    line->clear();
    char c = 0;
    while (read) {
        const ssize_t got = ::read(tty, &c, 1);
        // End of input before a newline counts as a failure, even after some characters.
        if (got != 1) {
            read = false;
            break;
        }
        if (c == '\n') break;
        line->push_back(c);
    }
    (void)tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return read;
}

}  // namespace pack
