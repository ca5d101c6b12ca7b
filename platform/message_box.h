// Message boxes. Texts are 8-bit Shift-JIS. Box types and answers use the
// Win32 values on every system.
#pragma once
#include <cstdint>

namespace plat {

enum : std::uint32_t {
    kBoxOk = 0x00,
    kBoxYesNo = 0x04,
    kBoxRetryCancel = 0x05,
    kBoxIconStop = 0x10,
    kBoxIconQuestion = 0x20,
    kBoxIconExclamation = 0x30,
    kBoxIconInformation = 0x40,
};

enum : int {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerRetry = 4,
    kAnswerYes = 6,
    kAnswerNo = 7,
};

// Shows the box and waits for the answer. On POSIX the box is printed to
// standard output as
//     [MessageBox type=0x10 caption=<caption>] <text>
// (UTF-8), and the answer is read from standard input: a line "y" or empty
// for Yes/OK, "n" for No; a Retry/Cancel box takes a line "r" or empty for
// Retry and "c" for Cancel; end of input answers Cancel (No for Yes/No
// boxes).
int ShowMessageBox(const char* text, const char* caption, std::uint32_t type);

}  // namespace plat
