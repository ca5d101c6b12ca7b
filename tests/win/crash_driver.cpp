// Drives the crash report's own boxes and save dialog on Windows, for the
// tests under wine64: it starts the crash test's child without a script (so
// the system's boxes ask), answers them as a user would and checks what they
// say and how the child ends.
//
//   crash_driver <crash_child.exe> <fault> <step> [<step>...] exit:<code>
//
// Steps:
//   box:<answer>:<text>  a box captioned "◆　例外エラー情報　◆" whose text
//                        contains <text> appears; <answer> is yes|no|cancel
//   save:<path>          the save dialog "ログファイル保存" appears; <path>
//                        is typed as the file name and the dialog confirmed
//                        (an empty path cancels the dialog)
//   exit:<code>          the child ends with the exit code (hexadecimal)
//
// Exit code 0 when every step passed; each failure is printed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

int g_failures = 0;
PROCESS_INFORMATION g_child{};

void Fail(const char* what, const std::wstring& detail = L"") {
    ++g_failures;
    char text[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, detail.c_str(), -1, text, sizeof text, nullptr, nullptr);
    std::printf("FAIL %s %s\n", what, text);
    std::fflush(stdout);
}

struct Search {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK FindWindowOfChild(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != g_child.dwProcessId || !IsWindowVisible(window)) return TRUE;
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (std::wcscmp(caption, search->caption) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

HWND WaitForWindow(const wchar_t* caption) {
    for (int i = 0; i < 300; ++i) {
        Search search{caption, nullptr};
        EnumWindows(&FindWindowOfChild, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            Sleep(200);  // let it finish drawing and take input
            return search.found;
        }
        if (WaitForSingleObject(g_child.hProcess, 0) == WAIT_OBJECT_0) return nullptr;
        Sleep(100);
    }
    return nullptr;
}

void Click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void Box(const std::wstring& step) {
    const std::size_t colon = step.find(L':');
    const std::wstring answer = step.substr(0, colon), expected = step.substr(colon + 1);
    HWND box = WaitForWindow(L"◆　例外エラー情報　◆");
    if (!box) return Fail("no box", expected);
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    if (std::wstring(text).find(expected) == std::wstring::npos) Fail("box text", text);
    Click(box, answer == L"yes" ? IDYES : answer == L"no" ? IDNO : IDCANCEL);
}

void Save(const std::wstring& path) {
    HWND dialog = WaitForWindow(L"ログファイル保存");
    if (!dialog) return Fail("no save dialog");
    if (path.empty()) return Click(dialog, IDCANCEL);
    // The dialog fills its boxes after it shows: type the name until it
    // stays, confirm, and again while the dialog is still there.
    for (int attempt = 0; attempt < 20 && IsWindow(dialog); ++attempt) {
        // The file name box: the combo box of the explorer-style dialog
        // (cmb13), else the edit of the old style (edt1).
        HWND name = GetDlgItem(dialog, 0x47C);
        if (!name || !IsWindowVisible(name)) name = GetDlgItem(dialog, 0x480);
        if (!name) return Fail("no file name box");
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
        Sleep(200);
        wchar_t typed[1024] = {};
        SendMessageW(name, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(typed));
        if (path != typed) continue;
        Click(dialog, IDOK);
        for (int i = 0; i < 20 && IsWindow(dialog) && IsWindowVisible(dialog); ++i) Sleep(100);
        if (!IsWindow(dialog) || !IsWindowVisible(dialog)) return;
    }
    Fail("the save dialog did not take the name", path);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::printf("usage: crash_driver <crash_child.exe> <fault> <step>... exit:<code>\n");
        return 2;
    }
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\" " + argv[2];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &g_child)) {
        std::printf("FAIL cannot start the child\n");
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const std::wstring step = argv[i];
        if (step.compare(0, 4, L"box:") == 0) {
            Box(step.substr(4));
        } else if (step.compare(0, 5, L"save:") == 0) {
            Save(step.substr(5));
        } else if (step.compare(0, 5, L"exit:") == 0) {
            const DWORD want = std::wcstoul(step.c_str() + 5, nullptr, 16);
            DWORD code = 0;
            if (WaitForSingleObject(g_child.hProcess, 30000) != WAIT_OBJECT_0) {
                Fail("the child did not end");
                TerminateProcess(g_child.hProcess, 1);
            } else if (GetExitCodeProcess(g_child.hProcess, &code), code != want) {
                char text[64];
                std::snprintf(text, sizeof text, "exit code %lX, want %lX", code, want);
                Fail(text);
            }
        } else {
            Fail("unknown step", step);
        }
    }
    if (WaitForSingleObject(g_child.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(g_child.hProcess, 1);
    std::printf(g_failures ? "crash driver: %d failure(s)\n" : "crash driver: passed\n", g_failures);
    return g_failures ? 1 : 0;
}
