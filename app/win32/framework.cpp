// The dialog-application framework.
#include "app/win32/framework.h"

#include <commctrl.h>

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(const char* appName) {
    g_app = this;
    m_hInstance = GetModuleHandleA(nullptr);
    if (appName) {
        title_ = appName;
    } else {
        char path[MAX_PATH + 1] = {};
        GetModuleFileNameA(m_hInstance, path, MAX_PATH);
        // The file name part, walking the path by characters so that a
        // trail byte 0x5C is not taken for a separator.
        const char* name = path;
        const char* dot = nullptr;
        for (const char* p = path; *p; p = CharNextA(p)) {
            if (*p == '\\' || *p == '/' || *p == ':') {
                name = p + 1;
                dot = nullptr;
            } else if (*p == '.') {
                dot = p;
            }
        }
        title_.assign(name, dot ? static_cast<std::size_t>(dot - name) : std::string(name).size());
    }
    m_pszAppName = title_.c_str();
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

CWinApp* CWinApp::Current() { return g_app; }

int AfxMessageBox(const char* text, UINT type) {
    CWinApp* app = CWinApp::Current();
    HWND owner = app ? app->m_hMainWnd : nullptr;
    if (owner && !IsWindowEnabled(owner)) owner = GetActiveWindow();
    return MessageBoxA(owner, text, app ? app->m_pszAppName : nullptr, type);
}

CDialog::CDialog(UINT templateId) : templateId_(templateId) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    HWND owner = GetActiveWindow();
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId_), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

void CDialog::SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }

void CDialog::SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }

std::string CDialog::GetDlgItemText(int id) const {
    HWND item = GetDlgItem(m_hWnd, id);
    int length = item ? GetWindowTextLengthA(item) : 0;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    int got = ::GetDlgItemTextA(m_hWnd, id, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got));
    return text;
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
        SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
        return dialog->OnInitDialog();
    }
    dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrA(window, DWLP_USER));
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
