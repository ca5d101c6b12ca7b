// Message boxes, owned by the thread's active window.
#include "platform/message_box.h"

#include <windows.h>

namespace plat {

int ShowMessageBox(const char* text, const char* caption, std::uint32_t type) {
    return MessageBoxA(GetActiveWindow(), text, caption, type);
}

}  // namespace plat
