// Message boxes on a terminal: the box is printed, the answer read from stdin.
#include "platform/message_box.h"

#include <cstdio>
#include <string>

#include "platform/posix/text.h"

namespace plat {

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

    bool yesNo = (type & 0x0F) == kBoxYesNo;
    char answer[64];
    if (!std::fgets(answer, sizeof answer, stdin)) return yesNo ? kAnswerNo : kAnswerCancel;
    if (yesNo) return (answer[0] == 'n' || answer[0] == 'N') ? kAnswerNo : kAnswerYes;
    return kAnswerOk;
}

}  // namespace plat
