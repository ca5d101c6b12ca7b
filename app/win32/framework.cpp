// The dialog-application framework.
#include "app/win32/framework.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/win32/text.h"

using plat::win32::SjisToWide;
using plat::win32::WideToSjis;

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(const char* appName) {
    g_app = this;
    m_hInstance = GetModuleHandleW(nullptr);
    if (appName) {
        title_ = appName;
        wideTitle_ = SjisToWide(appName);
    } else {
        // The file name part of the executable's path, without extension.
        std::wstring path(32768, L'\0');
        DWORD n = GetModuleFileNameW(m_hInstance, path.data(), static_cast<DWORD>(path.size()));
        path.resize(n < path.size() ? n : 0);
        std::size_t start = path.find_last_of(L"\\/:");
        std::wstring name = path.substr(start == std::wstring::npos ? 0 : start + 1);
        if (std::size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
        wideTitle_ = name;
        title_ = WideToSjis(name);
    }
    m_pszAppName = title_.c_str();
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

CWinApp* CWinApp::Current() { return g_app; }

namespace {

// The message box is the system's dialog, made inside MessageBoxW: a
// computer-based-training hook of the calling thread sees it created and
// subclasses it, and once the box has laid itself out (WM_INITDIALOG) it is
// given a font with the glyphs of its text and fitted to it. Earlier, at its
// first activation, wine has not placed the buttons yet: it places them
// afterwards for the width it chose, and the OK button ended up off centre in
// the grown box under every system whose font lacks the glyphs.
thread_local DialogFont* t_boxFont = nullptr;
thread_local WNDPROC t_boxProc = nullptr;  // the box's own procedure while subclassed

// The box was laid out for its first font: the text control (id 0xFFFF)
// grows to what the new font needs, the box with it, and the buttons move
// along: down by the growth in height, and right by the share of the growth
// in width that keeps the row where the system put it. The system decides
// the row's alignment (wine centres it, Windows puts it on the right), so
// the share follows the row's own margins: half of it for a centred row, all
// of it for a row at the right edge. Under a Japanese system the first font
// already has the glyphs and nothing grows; elsewhere a fixed half moved a
// right-aligned OK button off towards the middle.
void FitMessageText(HWND box) {
    HWND text = GetDlgItem(box, 0xFFFF);
    if (!text) return;
    std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(text)) + 1, L'\0');
    shown.resize(static_cast<std::size_t>(GetWindowTextW(text, shown.data(), static_cast<int>(shown.size()))));
    RECT now;
    GetWindowRect(text, &now);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&now), 2);
    RECT needed{0, 0, GetSystemMetrics(SM_CXSCREEN) * 3 / 4, 0};
    {
        win::WindowDc dc(text);
        win::SelectedObject font(dc.Get(), reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
        DrawTextW(dc.Get(), shown.c_str(), static_cast<int>(shown.size()), &needed,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    }
    int dx = needed.right - (now.right - now.left);
    int dy = needed.bottom - (now.bottom - now.top);
    if (dx < 0) dx = 0;
    if (dy < 0) dy = 0;
    if (dx == 0 && dy == 0) return;
    SetWindowPos(text, nullptr, 0, 0, now.right - now.left + dx, now.bottom - now.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    auto isButton = [](HWND child) {
        wchar_t cls[16] = {};
        GetClassNameW(child, cls, 16);
        return lstrcmpiW(cls, L"Button") == 0;
    };
    // The row of buttons and its margins in the client area.
    RECT client;
    GetClientRect(box, &client);
    LONG rowLeft = client.right, rowRight = client.left;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!isButton(child)) continue;
        RECT button;
        GetWindowRect(child, &button);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&button), 2);
        rowLeft = button.left < rowLeft ? button.left : rowLeft;
        rowRight = button.right > rowRight ? button.right : rowRight;
    }
    const LONG leftMargin = rowLeft > client.left ? rowLeft - client.left : 0;
    const LONG rightMargin = client.right > rowRight ? client.right - rowRight : 0;
    const int shift = leftMargin + rightMargin > 0 ? MulDiv(dx, leftMargin, leftMargin + rightMargin) : dx / 2;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!isButton(child)) continue;
        RECT button;
        GetWindowRect(child, &button);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&button), 2);
        SetWindowPos(child, nullptr, button.left + shift, button.top + dy, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT frame;
    GetWindowRect(box, &frame);
    SetWindowPos(box, nullptr, frame.left - dx / 2, frame.top - dy / 2, frame.right - frame.left + dx,
                 frame.bottom - frame.top + dy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The box's procedure while it lays itself out: after WM_INITDIALOG the
// box's own procedure is put back and the font and the fit follow.
LRESULT CALLBACK FitAfterLayout(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC own = t_boxProc;
    const LRESULT result = CallWindowProcW(own, box, message, wParam, lParam);
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
        t_boxProc = nullptr;
        if (t_boxFont && t_boxFont->Ensure(box)) FitMessageText(box);
        t_boxFont = nullptr;
    }
    return result;
}

LRESULT CALLBACK MessageBoxHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_boxFont && !t_boxProc) {
        auto box = reinterpret_cast<HWND>(wParam);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0) {
            t_boxProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FitAfterLayout)));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int AfxMessageBox(const char* text, UINT type) {
    CWinApp* app = CWinApp::Current();
    HWND owner = app ? app->m_hMainWnd : nullptr;
    if (owner && !IsWindowEnabled(owner)) owner = GetActiveWindow();
    DialogFont font;  // outlives the box
    t_boxFont = &font;
    int answer;
    {
        win::CbtHook hook(SetWindowsHookExW(WH_CBT, MessageBoxHook, nullptr, GetCurrentThreadId()));
        answer = MessageBoxW(owner, SjisToWide(text).c_str(), app ? app->WideTitle() : nullptr, type);
    }
    t_boxFont = nullptr;
    t_boxProc = nullptr;
    return answer;
}

CDialog::CDialog(UINT templateId) : templateId_(templateId) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    HWND owner = GetActiveWindow();
    // A Unicode dialog: the template's texts and the texts set later show in
    // Japanese whatever code page the system runs with.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

void CDialog::SetWindowText(const char* text) { ::SetWindowTextW(m_hWnd, SjisToWide(text).c_str()); }

void CDialog::SetDlgItemText(int id, const char* text) { ::SetDlgItemTextW(m_hWnd, id, SjisToWide(text).c_str()); }

std::string CDialog::GetDlgItemText(int id) const {
    HWND item = GetDlgItem(m_hWnd, id);
    int length = item ? GetWindowTextLengthW(item) : 0;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    int got = ::GetDlgItemTextW(m_hWnd, id, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got));
    return WideToSjis(text);
}

BOOL CDialog::OnInitDialog() { return TRUE; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* dialog;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        dialog->m_hWnd = window;
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
        dialog->font_.Ensure(window);
        return dialog->OnInitDialog();
    }
    dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!dialog) return FALSE;
    INT_PTR result = FALSE;
    if (dialog->OnMessage(message, wParam, lParam, result)) return result;
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDOK: dialog->OnOK(); return TRUE;
        case IDCANCEL: dialog->OnCancel(); return TRUE;
        }
    }
    if (message == WM_NCDESTROY) dialog->m_hWnd = nullptr;
    return FALSE;
}

// ---------------------------------------------------------------------------
// Dialog fonts

namespace {

// What the dialogs of the program show besides their template texts: the
// product name and the texts set at initialisation.
const wchar_t kProbeText[] = L"ヴェルモア修正プログラムパッチのバージョン";

struct ChildTexts {
    std::wstring all;
};

BOOL CALLBACK CollectText(HWND child, LPARAM param) {
    wchar_t buffer[512];
    int n = GetWindowTextW(child, buffer, 512);
    reinterpret_cast<ChildTexts*>(param)->all.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return TRUE;
}

BOOL CALLBACK ApplyFont(HWND child, LPARAM font) {
    SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}

// True when `font` has a glyph for every printable character of `text`.
bool HasGlyphs(HDC dc, HFONT font, const std::wstring& text) {
    std::wstring shown;
    for (wchar_t c : text)
        if (c >= 0x20) shown += c;
    if (shown.empty()) return true;
    std::wstring glyphs(shown.size(), L'\0');
    DWORD got;
    {
        win::SelectedObject selected(dc, font);
        got = GetGlyphIndicesW(dc, shown.c_str(), static_cast<int>(shown.size()),
                               reinterpret_cast<WORD*>(glyphs.data()), GGI_MARK_NONEXISTING_GLYPHS);
    }
    if (got == GDI_ERROR) return true;  // cannot tell: keep the font
    return glyphs.find(static_cast<wchar_t>(0xFFFF)) == std::wstring::npos;
}

struct Faces {
    std::vector<std::wstring> names;
};

int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
    if (font->lfFaceName[0] != L'@') reinterpret_cast<Faces*>(param)->names.push_back(font->lfFaceName);
    return 1;
}

}  // namespace

DialogFont::~DialogFont() = default;

bool DialogFont::Ensure(HWND window, const wchar_t* extra) {
    auto current = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (!current) current = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    ChildTexts texts;
    EnumChildWindows(window, CollectText, reinterpret_cast<LPARAM>(&texts));
    texts.all += kProbeText;
    if (extra) texts.all += extra;

    win::WindowDc windowDc(window);
    HDC dc = windowDc.Get();
    if (!dc) return false;
    bool replaced = false;
    if (!HasGlyphs(dc, current, texts.all)) {
        LOGFONTW wanted{};
        GetObjectW(current, sizeof wanted, &wanted);
        // The system's Japanese user-interface fonts first, then any font
        // with the Japanese character set.
        Faces faces;
        for (const wchar_t* name : {L"MS UI Gothic", L"Meiryo UI", L"Yu Gothic UI", L"MS PGothic", L"Meiryo",
                                    L"Noto Sans CJK JP", L"IPAPGothic", L"VL PGothic"})
            faces.names.push_back(name);
        LOGFONTW query{};
        query.lfCharSet = SHIFTJIS_CHARSET;
        EnumFontFamiliesExW(dc, &query, CollectFace, reinterpret_cast<LPARAM>(&faces), 0);
        for (const std::wstring& face : faces.names) {
            LOGFONTW candidate = wanted;
            candidate.lfCharSet = DEFAULT_CHARSET;
            lstrcpynW(candidate.lfFaceName, face.c_str(), LF_FACESIZE);
            win::GdiObject font(CreateFontIndirectW(&candidate));
            if (!font) continue;
            // The mapper may hand back another face for a name it lacks.
            wchar_t got[LF_FACESIZE] = {};
            {
                win::SelectedObject selected(dc, font.Get());
                GetTextFaceW(dc, LF_FACESIZE, got);
            }
            const auto handle = static_cast<HFONT>(font.Get());
            if (lstrcmpiW(got, face.c_str()) == 0 && HasGlyphs(dc, handle, texts.all)) {
                made_ = std::move(font);  // the one before goes
                SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(handle), FALSE);
                EnumChildWindows(window, ApplyFont, reinterpret_cast<LPARAM>(handle));
                replaced = true;
                break;
            }
        }
    }
    return replaced;
}
