// Message boxes, owned by the thread's active window; the texts go to
// MessageBoxW, so they show in Japanese whatever code page the system runs with.
#include "platform/message_box.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace plat {

int ShowMessageBox(const char* text, const char* caption, std::uint32_t type) {
    return MessageBoxW(GetActiveWindow(), win32::SjisToWide(text).c_str(),
                       caption ? win32::SjisToWide(caption).c_str() : nullptr, type);
}

}  // namespace plat
