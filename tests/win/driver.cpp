// Drives the Windows patch program as a user would, for the end-to-end tests
// under wine64: it starts the program, finds its windows, reads what they
// show, presses keys and reports every difference from what is expected.
//
//   driver <program.exe> <step> [<step>...]
//
// Steps:
//   main                 the main dialog appears with its texts
//   enter | escape       the key goes to the focused control of the dialog
//   box:<icon>:<n>[:<text>]
//                        a message box with outcome text n (see kOutcomes) and
//                        icon stop|information appears; Enter dismisses it.
//                        The failure box (n = 2) and the other-release box
//                        (n = 5) start with their text, name
//                        the file and the reason below it and says that the
//                        game is unchanged; <text>, when given, must be in it
//   retry:<text> | cancel:<text>
//                        the Retry/Cancel box of a file in use appears and
//                        names <text>; retry first lets go of the held files
//                        (lock:), then presses Retry; cancel presses Cancel
//   exitcode:<n>         the program ends with exit code n
//   kill:<ms>            after <ms> milliseconds the program is terminated at
//                        once, as by a power cut or the task manager
//   version              the system-menu command 0x0010 opens the version
//                        dialog; its texts are checked; Enter closes it
//   shot:<file.bmp>      saves the main dialog as seen on the screen
//   boxshot:<file.bmp>   saves the message box as seen on the screen (it stays)
//   busy                 right after "enter" on a large patch: until the
//                        outcome box appears, the dialog answers WM_NULL
//                        within 1 s, "開始" and "終了" are disabled, and a
//                        second start, an end and the close command do nothing
//   exit                 the program ends (within the wait time)
//   alive                the program still runs and its main dialog is there
//   boxversion:<text>    once a message box is open (and before it is
//                        answered), "DisplayVersion" of the uninstall record
//                        is a REG_SZ of <text> (its ANSI size with the NUL)
//   lock:<file>          opens the file sharing nothing and holds it until
//                        the driver ends, as another program would
//   arg:<text>           one argument of the program's command line (quoted)
//   nowindow             until the program ends, no window of it is ever
//                        visible (a silent run)
//   usage:<text>         the usage message box appears and holds <text>;
//                        Enter dismisses it
// Leading arg: and lock: steps act before the program starts.
//
// Exit code 0 when every step passed; each failure is printed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kProduct[] = L"ヴェルモア";
const wchar_t* const kOutcomes[] = {
    L"ヴェルモアはインストールされていません。",
    L"パッチデータが見つかりません。",
    L"パッチ適用中にエラーが発生しました。",
    L"パッチを適用しました。",
    L"パッチはすでに適用されています。",
    L"このパッチはインストールされているバージョンには適用できません。",
};

int g_failures = 0;
PROCESS_INFORMATION g_process{};
std::wstring g_title;  // the program's file name without extension

void Fail(const char* what, const std::wstring& got = L"", const std::wstring& want = L"") {
    ++g_failures;
    std::printf("FAIL %s", what);
    if (!got.empty() || !want.empty()) {
        char g[1024], w[1024];
        WideCharToMultiByte(CP_UTF8, 0, got.c_str(), -1, g, sizeof g, nullptr, nullptr);
        WideCharToMultiByte(CP_UTF8, 0, want.c_str(), -1, w, sizeof w, nullptr, nullptr);
        std::printf(": got \"%s\", want \"%s\"", g, w);
    }
    std::printf("\n");
    std::fflush(stdout);
}

std::wstring Text(HWND window) {
    wchar_t buffer[1024] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 5000, nullptr);
    return buffer;
}

std::wstring ItemText(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? Text(item) : L"<no control>";
}

void Expect(const char* what, const std::wstring& got, const std::wstring& want) {
    if (got != want) Fail(what, got, want);
}

struct Search {
    DWORD process;
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK FindTopWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->process || !IsWindowVisible(window)) return TRUE;
    wchar_t cls[64];
    GetClassNameW(window, cls, 64);
    if (std::wcscmp(cls, L"#32770") != 0) return TRUE;
    if (Text(window) != search->caption) return TRUE;
    search->found = window;
    return FALSE;
}

// Waits for a visible dialog of the program with this caption.
HWND WaitForDialog(const wchar_t* caption, DWORD milliseconds = 20000) {
    for (DWORD waited = 0; waited < milliseconds; waited += 100) {
        Search search{g_process.dwProcessId, caption, nullptr};
        EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            Sleep(300);  // let it finish painting
            return search.found;
        }
        if (WaitForSingleObject(g_process.hProcess, 100) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

// Sends a key to the control that has the focus in the dialog's thread, the
// way the keyboard would: the dialog's message loop sees it.
void PressKey(HWND dialog, WORD key) {
    GUITHREADINFO info{sizeof info};
    HWND target = dialog;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus) target = info.hwndFocus;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

bool Capture(HWND window, std::vector<COLORREF>& pixels, RECT& rect) {
    GetWindowRect(window, &rect);
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY);
    pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y) * w + x] = GetPixel(memory, x, y);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return true;
}

// Which system icon the message box shows: the icon control's pixels are
// compared with each candidate drawn over the control's background.
std::wstring IconOf(HWND box) {
    HWND iconControl = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child)) iconControl = child;
    }
    if (!iconControl) return L"none";
    std::vector<COLORREF> shown;
    RECT rect;
    if (!Capture(iconControl, shown, rect)) return L"unreadable";
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    COLORREF background = shown[0];
    struct Candidate { const wchar_t* name; LPCWSTR id; } candidates[] = {
        {L"stop", IDI_HAND}, {L"information", IDI_ASTERISK}, {L"question", IDI_QUESTION}, {L"exclamation", IDI_EXCLAMATION}};
    std::wstring best = L"unknown";
    long bestScore = -1;
    HDC screen = GetDC(nullptr);
    for (const Candidate& c : candidates) {
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
        HGDIOBJ old = SelectObject(memory, bitmap);
        HBRUSH brush = CreateSolidBrush(background);
        RECT all{0, 0, w, h};
        FillRect(memory, &all, brush);
        DeleteObject(brush);
        DrawIconEx(memory, 0, 0, LoadIconW(nullptr, c.id), 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
        long same = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) same += GetPixel(memory, x, y) == shown[static_cast<std::size_t>(y) * w + x];
        if (same > bestScore) {
            bestScore = same;
            best = c.name;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
    return best;
}

bool SaveBitmap(HWND window, const char* file) {
    std::vector<COLORREF> pixels;
    RECT rect;
    if (!Capture(window, pixels, rect)) return false;
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    std::vector<unsigned char> rows(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            COLORREF c = pixels[static_cast<std::size_t>(h - 1 - y) * w + x];
            unsigned char* p = &rows[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
        }
    int stride = (w * 3 + 3) & ~3;
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(54 + stride * h), 0, 0, 54};
    BITMAPINFOHEADER ih{sizeof ih, w, h, 1, 24, BI_RGB, static_cast<DWORD>(stride * h), 0, 0, 0, 0};
    FILE* out = std::fopen(file, "wb");
    if (!out) return false;
    std::fwrite(&fh, sizeof fh, 1, out);
    std::fwrite(&ih, sizeof ih, 1, out);
    const unsigned char pad[3] = {};
    for (int y = 0; y < h; ++y) {
        std::fwrite(&rows[static_cast<std::size_t>(y) * w * 3], 1, static_cast<std::size_t>(w) * 3, out);
        std::fwrite(pad, 1, static_cast<std::size_t>(stride - w * 3), out);
    }
    std::fclose(out);
    return true;
}

HWND MainDialog() { return WaitForDialog(kProduct); }

void CheckMain() {
    HWND main = MainDialog();
    if (!main) return Fail("main dialog did not appear");
    Expect("control 1000", ItemText(main, 1000), L"ヴェルモア - 修正プログラム 1.01");
    Expect("control 1001", ItemText(main, 1001), L"開始ボタンを押すと「ヴェルモア」修正プログラムを適用します。");
    Expect("button 1", ItemText(main, IDOK), L"開始");
    Expect("button 2", ItemText(main, IDCANCEL), L"終了");
    if (!(GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_APPWINDOW)) Fail("main dialog lacks WS_EX_APPWINDOW");
    if (!(GetWindowLongW(GetDlgItem(main, IDOK), GWL_STYLE) & BS_DEFPUSHBUTTON)) Fail("button 1 is not the default");
    // (The window icon cannot be read from another process under wine:
    // WM_GETICON answers null there even for a window that has one.)
}

void CheckBox(const std::wstring& icon, int outcome, const std::wstring& needle) {
    HWND box = WaitForDialog(g_title.c_str());
    if (!box) return Fail("message box did not appear");
    const std::wstring text = ItemText(box, 0xFFFF);
    if (outcome == 2 || outcome == 5) {
        // The failure, or another release: its text, then what it concerns.
        if (text.rfind(kOutcomes[outcome], 0) != 0) Fail("message box text", text, kOutcomes[outcome]);
        if (text.find(L"ゲームのファイルは変更されていません。") == std::wstring::npos)
            Fail("message box text does not say the game is unchanged", text);
    } else {
        Expect("message box text", text, kOutcomes[outcome]);
    }
    if (!needle.empty() && text.find(needle) == std::wstring::npos) Fail("message box text lacks", text, needle);
    Expect("message box icon", IconOf(box), icon);
    if (GetDlgItem(box, IDCANCEL) || GetDlgItem(box, IDYES)) Fail("message box has more than an OK button");
    PressKey(box, VK_RETURN);
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
    if (IsWindow(box)) Fail("message box did not close on Enter");
}

void CheckVersion() {
    HWND main = MainDialog();
    if (!main) return Fail("main dialog missing for the version command");
    PostMessageW(main, WM_SYSCOMMAND, 0x0010, 0);
    HWND about = WaitForDialog(L"ヴェルモアパッチのバージョン");
    if (!about) return Fail("version dialog did not appear");
    Expect("control 1002", ItemText(about, 1002), L"ヴェルモア version 1.01");
    std::wstring copyright = ItemText(about, 1003);
    if (copyright.find(L"Copyright") != 0 || copyright.find(L'%') != std::wstring::npos || copyright.size() < 16)
        Fail("control 1003", copyright, L"Copyright (C) <year> <holder>");
    PressKey(about, VK_RETURN);
    for (int i = 0; i < 100 && IsWindow(about); ++i) Sleep(50);
    if (IsWindow(about)) Fail("version dialog did not close on Enter");
}

BOOL CALLBACK FindVisibleWindowOfProcess(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == g_process.dwProcessId && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// A silent run: the program shows nothing from its start to its end.
void CheckNoWindow() {
    for (int i = 0; i < 2000; ++i) {
        HWND found = nullptr;
        EnumWindows(FindVisibleWindowOfProcess, reinterpret_cast<LPARAM>(&found));
        if (found) {
            Fail("a window of the silent program is visible", Text(found));
            PressKey(found, VK_RETURN);
            return;
        }
        if (WaitForSingleObject(g_process.hProcess, 10) == WAIT_OBJECT_0) return;
    }
    Fail("the silent program did not end");
}

void CheckUsage(const std::wstring& needle) {
    HWND box = WaitForDialog(g_title.c_str());
    if (!box) return Fail("usage box did not appear");
    const std::wstring text = ItemText(box, 0xFFFF);
    if (text.find(needle) == std::wstring::npos) Fail("usage box text lacks", text, needle);
    PressKey(box, VK_RETURN);
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
    if (IsWindow(box)) Fail("usage box did not close on Enter");
}

// ---------------------------------------------------------------------------
// The patch applied: the record while the outcome box is open, and files
// held by another program.

void CheckVersionWhileBoxOpen(const std::wstring& want) {
    HWND box = WaitForDialog(g_title.c_str());
    if (!box) return Fail("message box did not appear");
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ヴェルモア", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return Fail("uninstall record cannot be opened");
    char data[64] = {};
    DWORD type = 0, size = sizeof data;
    LONG status = RegQueryValueExA(key, "DisplayVersion", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Fail("DisplayVersion cannot be read while the box is open");
    if (type != REG_SZ) Fail("DisplayVersion is not a REG_SZ");
    std::string wantAnsi(want.begin(), want.end());  // ASCII version text
    if (size != wantAnsi.size() + 1) Fail("DisplayVersion size", std::to_wstring(size), std::to_wstring(wantAnsi.size() + 1));
    if (wantAnsi != data) Fail("DisplayVersion while the box is open", std::wstring(data, data + std::strlen(data)), want);
}

std::vector<HANDLE> g_held;

void HoldFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("cannot hold the file", path);
    g_held.push_back(file);
}

// The question about a file in use: a Retry/Cancel box with the exclamation
// icon that names the file.
void AnswerInUse(bool retry, const std::wstring& needle) {
    HWND box = WaitForDialog(g_title.c_str());
    if (!box) return Fail("the in-use question did not appear");
    const std::wstring text = ItemText(box, 0xFFFF);
    if (text.find(L"使用中") == std::wstring::npos || text.find(needle) == std::wstring::npos)
        Fail("in-use question text", text, needle);
    if (!GetDlgItem(box, IDRETRY) || !GetDlgItem(box, IDCANCEL)) Fail("the in-use question lacks Retry or Cancel");
    if (retry) {
        for (HANDLE held : g_held) CloseHandle(held);
        g_held.clear();
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(retry ? IDRETRY : IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, retry ? IDRETRY : IDCANCEL)));
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
    if (IsWindow(box)) Fail("the in-use question did not close");
}

bool BoxIsUp() {
    Search search{g_process.dwProcessId, g_title.c_str(), nullptr};
    EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
}

void CheckBusy() {
    HWND main = MainDialog();
    if (!main) return Fail("main dialog missing while the patch copies");
    HWND start = GetDlgItem(main, IDOK), end = GetDlgItem(main, IDCANCEL);
    int busyProbes = 0;
    bool tried = false;
    for (int i = 0; i < 6000 && !BoxIsUp(); ++i) {
        DWORD_PTR answer = 0;
        DWORD before = GetTickCount();
        if (!SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &answer)) {
            return Fail("the dialog did not answer WM_NULL within 1 s");
        }
        if (GetTickCount() - before > 1000) return Fail("WM_NULL took longer than 1 s");
        bool startEnabled = IsWindowEnabled(start), endEnabled = IsWindowEnabled(end);
        if (BoxIsUp()) break;  // the copy ended between the two looks
        if (startEnabled || endEnabled) {
            // Before the worker starts or after it ended, the buttons may be
            // enabled; during the copy they must not be.
            if (busyProbes > 0 && !BoxIsUp() && WaitForSingleObject(g_process.hProcess, 0) != WAIT_OBJECT_0) {
                Sleep(200);
                if (!BoxIsUp()) return Fail("a button is enabled again while the patch copies");
            }
        } else {
            ++busyProbes;
            if (!tried) {
                // A second start, an end and the close command, as the user
                // (or the keyboard) would send them: all are ignored.
                tried = true;
                PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(start));
                PostMessageW(start, BM_CLICK, 0, 0);
                PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(end));
                PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        }
        Sleep(10);
    }
    std::printf("busy: %d probe(s) while the patch copied\n", busyProbes);
    if (busyProbes < 3) Fail("the copy was not seen running (too small a patch?)");
    if (!IsWindow(main)) Fail("the dialog ended while the patch copied");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::printf("usage: driver <program.exe> <step>...\n");
        return 2;
    }
    std::wstring program = argv[1];
    std::size_t slash = program.find_last_of(L"\\/");
    g_title = program.substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (std::size_t dot = g_title.rfind(L'.'); dot != std::wstring::npos) g_title.resize(dot);

    STARTUPINFOW startup{sizeof startup};
    std::wstring command = L"\"" + program + L"\"";
    int first = 2;
    for (; first < argc; ++first) {
        std::wstring step = argv[first];
        if (step.rfind(L"arg:", 0) == 0) command += L" \"" + step.substr(4) + L"\"";
        else if (step.rfind(L"lock:", 0) == 0) HoldFile(step.substr(5));
        else break;
    }
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &g_process)) {
        std::printf("FAIL cannot start the program (%lu)\n", GetLastError());
        return 1;
    }
    WaitForInputIdle(g_process.hProcess, 20000);

    for (int i = first; i < argc; ++i) {
        std::wstring step = argv[i];
        std::printf("step %ls\n", step.c_str());
        std::fflush(stdout);
        if (step == L"main") {
            CheckMain();
        } else if (step == L"enter" || step == L"escape") {
            HWND main = MainDialog();
            if (!main) Fail("main dialog missing for a key");
            else PressKey(main, step == L"enter" ? VK_RETURN : VK_ESCAPE);
        } else if (step.rfind(L"box:", 0) == 0) {
            std::size_t colon = step.find(L':', 4);
            std::size_t needle = step.find(L':', colon + 1);
            CheckBox(step.substr(4, colon - 4), std::stoi(step.substr(colon + 1)),
                     needle == std::wstring::npos ? L"" : step.substr(needle + 1));
        } else if (step.rfind(L"retry:", 0) == 0 || step.rfind(L"cancel:", 0) == 0) {
            const bool retry = step[0] == L'r';
            AnswerInUse(retry, step.substr(retry ? 6 : 7));
        } else if (step.rfind(L"kill:", 0) == 0) {
            Sleep(std::stoul(step.substr(5)));
            TerminateProcess(g_process.hProcess, 9);
            WaitForSingleObject(g_process.hProcess, 20000);
        } else if (step.rfind(L"exitcode:", 0) == 0) {
            DWORD code = 0;
            if (WaitForSingleObject(g_process.hProcess, 20000) != WAIT_OBJECT_0) Fail("program did not end");
            else if (!GetExitCodeProcess(g_process.hProcess, &code) || code != std::stoul(step.substr(9)))
                Fail("exit code", std::to_wstring(code), step.substr(9));
        } else if (step == L"version") {
            CheckVersion();
        } else if (step.rfind(L"shot:", 0) == 0) {
            HWND main = MainDialog();
            char file[MAX_PATH];
            WideCharToMultiByte(CP_UTF8, 0, step.c_str() + 5, -1, file, sizeof file, nullptr, nullptr);
            if (!main || !SaveBitmap(main, file)) Fail("screenshot");
        } else if (step.rfind(L"boxshot:", 0) == 0) {
            HWND box = WaitForDialog(g_title.c_str());
            char file[MAX_PATH];
            WideCharToMultiByte(CP_UTF8, 0, step.c_str() + 8, -1, file, sizeof file, nullptr, nullptr);
            if (!box || !SaveBitmap(box, file)) Fail("message box screenshot");
        } else if (step == L"busy") {
            CheckBusy();
        } else if (step == L"exit") {
            if (WaitForSingleObject(g_process.hProcess, 20000) != WAIT_OBJECT_0) Fail("program did not end");
        } else if (step == L"alive") {
            Sleep(500);
            if (WaitForSingleObject(g_process.hProcess, 0) == WAIT_OBJECT_0) Fail("program ended");
            else if (!MainDialog()) Fail("main dialog is gone");
        } else if (step.rfind(L"boxversion:", 0) == 0) {
            CheckVersionWhileBoxOpen(step.substr(11));
        } else if (step.rfind(L"lock:", 0) == 0) {
            HoldFile(step.substr(5));
        } else if (step == L"nowindow") {
            CheckNoWindow();
        } else if (step.rfind(L"usage:", 0) == 0) {
            CheckUsage(step.substr(6));
        } else {
            std::printf("unknown step\n");
            return 2;
        }
    }
    if (WaitForSingleObject(g_process.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(g_process.hProcess, 1);
    std::printf(g_failures ? "%d failure(s)\n" : "all steps passed\n", g_failures);
    return g_failures ? 1 : 0;
}
