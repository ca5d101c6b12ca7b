// krtExceptionReport: the crash filter, its boxes and the error log.
//
// Error log layout (Shift-JIS, lines ended by CR LF), shown for the 32-bit
// product; 64-bit builds name their registers and print full-width values as
// platform/processor.h describes (RIP, RAX .. R15, 16 digits, and two more
// lines of registers):
//
//   モジュール：<module path>
//   例外エラーがスレッド %08XH で発生しました。
//   例外エラーコード：%08XH
//   例外エラーの種類：<kind>
//   <blank>
//   <blank>
//   レジスタダンプ；
//   CS:EIP  = %04X:%08X
//   EAX = %08X, EBX = %08X, ECX = %08X, EDX = %08X
//   ESI = %08X, EDI = %08X, EBP = %08X, ESP = %08X
//   DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X
//   <blank>
//   <blank>
//   コードダンプ；      EIP from -256 to +256, label "EIP+0000H"
//   スタックダンプ；    ESP from 0 to 512, label "ESP+0000H"
//   データダンプ；      each of EAX, EBX, ECX, EDX, ESI, EDI, EBP whose value is
//                       65536 or more, from 0 to 256, label "EAX+0000H" ...
//   then, for the same registers, each of the eight words stored where the
//   register points whose value is 65536 or more: that address from 0 to
//   128, labelled with the word in hexadecimal and "H". (No heading.) Words
//   that cannot be read, and areas that cannot be read completely, are
//   skipped.
// Every dump ends with two blank lines (krtDumpMemory).
#include "foundation/exception/exception.h"
#include "foundation/exception/report_text.h"
#include "foundation/exception/texts.h"
#include "platform/fault_guard.h"

using namespace krt_exception_texts;

namespace {

enum : std::uint32_t { kBoxYesNoCancel = 0x03, kBoxYesNo = 0x04 };
enum : int { kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };
constexpr std::uintptr_t kTrapFlag = 0x100;
constexpr std::uintptr_t kLowestDumpedAddress = 65536;
constexpr std::uint32_t kPathSize = 1024;

// The system's boxes, dialog, sleep and exit.
class SystemUI final : public KRTExceptionUI {
public:
    int ShowBox(const char* text, const char* caption, std::uint32_t type) override {
        return plat::CrashMessageBox(text, caption, type);
    }
    bool AskLogPath(plat::CrashPathUnit* path, std::uint32_t size) override {
        return plat::CrashSaveDialog(path, size, kSaveTitle, "error log file (*.log)", "*.log", "log");
    }
    void Sleep(std::uint32_t milliseconds) override { plat::CrashSleep(milliseconds); }
    void Exit(int code) override { plat::CrashExit(code); }
};

SystemUI g_systemUI;
KRTExceptionUI* g_ui = &g_systemUI;
KRTExceptionRetryRule g_rule;

// The error log as a file object, for krtDumpMemory: writes go straight to
// the system, nothing is allocated.
class LogFile final : public KRTFileObject {
public:
    explicit LogFile(plat::FileHandle handle) : handle_(handle) { attributes = OpenCreate | OpenWrite; }
    ~LogFile() override { plat::CrashFileClose(handle_); }
    KRTFileObject* Duplicate() override { return nullptr; }
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        if (!plat::CrashFileWrite(handle_, buffer, count)) return 0;
        position_ += count;
        return count;
    }
    std::uint32_t GetLength() override { return position_; }
    std::uint32_t Seek(std::int32_t, int) override { return 0xFFFFFFFFu; }
    std::uint32_t GetPosition() override { return position_; }

private:
    plat::FileHandle handle_;
    std::uint32_t position_ = 0;
};

void Write(KRTFileObject& file, const KRTReportText& text) {
    file.Write(text.Text(), static_cast<std::uint32_t>(text.Length()));
}

// "<name>+0000H", the label of a register's dump.
void RegisterLabel(KRTReportText& label, const char* name) {
    label.Clear();
    label.Append(name).Append("+0000H");
}

bool IsDataRegister(const plat::CrashRegisterLayout& layout, int index) { return index != layout.stackPointer; }

void WriteLog(KRTFileObject& log, const plat::CrashFault& fault) {
    const plat::CrashRegisterLayout& layout = plat::GetCrashRegisterLayout();
    const int digits = layout.digits;
    KRTReportText text;
    text.Append(kLogModule).Append(plat::CrashModulePath());
    text.Append(kLogThread).AppendHex(fault.thread, 8);
    text.Append(kLogCode).AppendHex(fault.code, 8);
    text.Append(kLogKind).Append(krtGetExceptionKindName(fault.code));
    text.Append(kLogRegisters);
    text.Append("CS:").Append(layout.instructionPointer).Append("  = ");
    text.AppendHex(fault.cs, 4).Append(":").AppendHex(fault.ip, digits).Append("\r\n");
    for (int i = 0; i < layout.generalCount; ++i) {
        text.Append(layout.general[i]).Append(" = ").AppendHex(fault.general[i], digits);
        text.Append((i % 4 == 3 || i + 1 == layout.generalCount) ? "\r\n" : ", ");
    }
    if (layout.segments) {
        text.Append("DS = ").AppendHex(fault.ds, 4).Append(", ES = ").AppendHex(fault.es, 4);
        text.Append(", FS = ").AppendHex(fault.fs, 4).Append(", GS = ").AppendHex(fault.gs, 4);
        text.Append(", SS = ").AppendHex(fault.ss, 4).Append("\r\n");
    }
    text.Append("\r\n\r\n");
    Write(log, text);

    KRTReportText label;
    log.Write(kLogCodeDump, sizeof kLogCodeDump - 1);
    RegisterLabel(label, layout.instructionPointer);
    krtDumpMemory(&log, reinterpret_cast<const void*>(fault.ip), label.Text(), -256, 256);

    log.Write(kLogStackDump, sizeof kLogStackDump - 1);
    RegisterLabel(label, layout.general[layout.stackPointer]);
    krtDumpMemory(&log, reinterpret_cast<const void*>(fault.general[layout.stackPointer]), label.Text(), 0, 512);

    log.Write(kLogDataDump, sizeof kLogDataDump - 1);
    for (int i = 0; i < layout.generalCount; ++i) {
        if (!IsDataRegister(layout, i) || fault.general[i] < kLowestDumpedAddress) continue;
        RegisterLabel(label, layout.general[i]);
        krtDumpMemory(&log, reinterpret_cast<const void*>(fault.general[i]), label.Text(), 0, 256);
    }
    for (int i = 0; i < layout.generalCount; ++i) {
        if (!IsDataRegister(layout, i) || fault.general[i] < kLowestDumpedAddress) continue;
        std::uintptr_t words[8];
        if (!plat::ReadMemory(words, reinterpret_cast<const void*>(fault.general[i]), sizeof words)) continue;
        for (std::uintptr_t word : words) {
            unsigned char probe[128];
            if (word < kLowestDumpedAddress || !plat::ReadMemory(probe, reinterpret_cast<const void*>(word), sizeof probe)) {
                continue;
            }
            label.Clear();
            label.AppendHex(word, digits).Append("H");
            krtDumpMemory(&log, reinterpret_cast<const void*>(word), label.Text(), 0, 128);
        }
    }
}

long AskAboutBreakpoint(KRTExceptionUI& ui, plat::CrashFault& fault) {
    KRTReportText text;
    text.Append(kBreakpointHead).AppendHex(fault.address, plat::GetCrashRegisterLayout().digits).Append(kBreakpointTail);
    if (ui.ShowBox(text.Text(), kCaption, kBoxYesNo) != kAnswerYes) return plat::kCrashContinueSearch;
    unsigned char instruction = 0;
    if (plat::ReadMemory(&instruction, reinterpret_cast<const void*>(fault.ip), 1) && instruction == 0xCC) {
        fault.ip += 1;
    }
    return plat::kCrashContinueExecution;
}

long Report(KRTExceptionUI& ui, plat::CrashFault& fault) {
    const plat::CrashRegisterLayout& layout = plat::GetCrashRegisterLayout();
    KRTReportText text;
    text.Append(kReportHead).Append(krtGetExceptionKindName(fault.code));
    text.Append(kReportMiddle).Append(layout.instructionPointer).Append(" = ");
    text.AppendHex(fault.cs, 4).Append(":").AppendHex(fault.ip, layout.digits).Append(kReportTail);
    const int answer = ui.ShowBox(text.Text(), kCaption, kBoxYesNoCancel);
    if (answer == kAnswerCancel) {
        ui.Exit(-1);
        return plat::kCrashContinueSearch;
    }
    if (answer != kAnswerYes) return plat::kCrashContinueExecution;

    plat::CrashPathUnit path[kPathSize] = {};
    if (!ui.AskLogPath(path, kPathSize)) return plat::kCrashContinueSearch;
    const plat::FileHandle handle = plat::CrashFileCreate(path);
    if (handle == plat::kInvalidFile) return plat::kCrashContinueSearch;
    {
        LogFile log(handle);
        WriteLog(log, fault);
    }
    return ui.ShowBox(kSavedText, kCaption, kBoxYesNo) == kAnswerYes ? plat::kCrashContinueExecution
                                                                      : plat::kCrashContinueSearch;
}

}  // namespace

const char* krtGetExceptionKindName(std::uint32_t code) {
    for (const KRTExceptionKind& kind : kExceptionKinds) {
        if (kind.code == code) return kind.name;
    }
    return kUnknownKind;
}

KRTExceptionRetryRule& krtGetExceptionRetryRule() { return g_rule; }

KRTExceptionUI* krtSetExceptionUI(KRTExceptionUI* ui) {
    KRTExceptionUI* previous = g_ui;
    g_ui = ui ? ui : &g_systemUI;
    return previous;
}

long krtExceptionReportFault(plat::CrashFault& fault) {
    KRTExceptionUI& ui = *g_ui;
    switch (fault.code) {
    case plat::kCrashSingleStep:
        fault.flags &= ~kTrapFlag;
        return plat::kCrashContinueExecution;
    case plat::kCrashBreakpoint:
        return AskAboutBreakpoint(ui, fault);
    case plat::kCrashInPageError:
        return plat::kCrashContinueExecution;
    default:
        break;
    }
    if (g_rule.ShouldRetry(fault.address, fault.code, fault.thread)) {
        ui.Sleep(10);
        return plat::kCrashContinueExecution;
    }
    const long answer = Report(ui, fault);
    g_rule.EndReport();
    return answer;
}

long PLAT_SYSTEM_CALLBACK krtExceptionReport(void* native) {
    plat::CrashFault fault;
    plat::ReadCrashFault(native, &fault);
    const long answer = krtExceptionReportFault(fault);
    if (answer == plat::kCrashContinueExecution) plat::WriteCrashFault(native, fault);
    return answer;
}
