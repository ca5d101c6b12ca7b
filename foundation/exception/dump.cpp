// krtDumpMemory: hexadecimal and character dumps of memory for the error log.
#include "foundation/exception/exception.h"
#include "foundation/exception/report_text.h"
#include "platform/fault_guard.h"

namespace {

// Digits of a full address: 8 on 32-bit builds, 16 on 64-bit builds; the
// label of offset 0 takes the width of an address with its "H".
constexpr int kAddressDigits = 2 * static_cast<int>(sizeof(void*));

}  // namespace

void krtDumpMemory(KRTFileObject* file, const void* base, const char* label, std::intptr_t start, std::intptr_t end) {
    const auto origin = reinterpret_cast<std::uintptr_t>(base);
    KRTReportText line;
    for (std::intptr_t offset = start; offset < end; offset += 16) {
        const std::uintptr_t address = origin + static_cast<std::uintptr_t>(offset);
        line.Clear();
        if (offset == 0) {
            line.AppendRight(label, kAddressDigits + 1);
        } else {
            line.AppendHex(address, kAddressDigits).Append("H");
        }
        line.Append(" : ");

        unsigned char bytes[16];
        bool readable[16];
        const bool whole = plat::ReadMemory(bytes, reinterpret_cast<const void*>(address), 16);
        for (int i = 0; i < 16; ++i) {
            readable[i] = whole || plat::ReadMemory(&bytes[i], reinterpret_cast<const void*>(address + i), 1);
        }
        for (int i = 0; i < 16; ++i) {
            if (readable[i]) {
                line.AppendHex(bytes[i], 2).Append(" ");
            } else {
                line.Append("?? ");
            }
        }
        line.Append("    ");
        for (int i = 0; i < 16; ++i) {
            const char shown = !readable[i] ? '?' : bytes[i] < 0x20 ? '.' : static_cast<char>(bytes[i]);
            line.Append(&shown, 1);
        }
        line.Append(" \r\n");
        file->Write(line.Text(), static_cast<std::uint32_t>(line.Length()));
    }
    file->Write("\r\n\r\n", 4);
}
