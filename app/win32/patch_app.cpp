// The Windows front end: the application object, the main dialog and the
// version dialog.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "app/dialog_ids.h"
#include "app/patch_command.h"
#include "app/texts.h"
#include "app/win32/framework.h"
#include "foundation/startup/startup.h"
#include "platform/win32/text.h"

namespace {

class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetWindowText(texts::kVersionMenuItem);
        SetDlgItemText(IDC_VERSION_LINE, texts::kVersionLine);
        SetDlgItemText(IDC_COPYRIGHT_LINE, texts::kCopyrightLine);
        return TRUE;
    }
};

class CPatchDlg : public CDialog {
public:
    CPatchDlg() : CDialog(IDD_PATCH_DIALOG) {
        icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    }

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CWinApp::Current()->m_hMainWnd = m_hWnd;
        if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, plat::win32::SjisToWide(texts::kVersionMenuItem).c_str());
        }
        SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
        SetWindowText(texts::kProductName);
        SetDlgItemText(IDC_GROUP_TITLE, texts::kGroupTitle);
        SetDlgItemText(IDC_DESCRIPTION, ExpandTemplateText(GetDlgItemText(IDC_DESCRIPTION).c_str()).GetText());
        return TRUE;
    }

    // The start command.
    void OnOK() override {
        PatchReport report = ReportFor(session_.Start());
        AfxMessageBox(report.text, report.boxType);
        if (report.endsDialog) CDialog::OnOK();
    }

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
        switch (message) {
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                CAboutDlg about;
                about.DoModal();
                result = TRUE;
                return true;
            }
            return false;  // the default handling
        case WM_PAINT:
            if (!IsIconic(m_hWnd)) return false;
            PaintIcon();
            result = TRUE;
            return true;
        case WM_QUERYDRAGICON:
            result = reinterpret_cast<INT_PTR>(icon_);
            return true;
        }
        (void)lParam;
        return false;
    }

private:
    // A minimised dialog draws its icon in the middle of its client area.
    void PaintIcon() {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(m_hWnd, &paint);
        SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(m_hWnd, &rect);
        int x = (rect.right - rect.left - cxIcon + 1) / 2;
        int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        DrawIcon(dc, x, y, icon_);
        EndPaint(m_hWnd, &paint);
    }

    // Declared first: destroyed last, after the dialog's window is gone.
    PatchSession session_;
    HICON icon_ = nullptr;
};

class CPatchApp : public CWinApp {
public:
    CPatchApp() : CWinApp(nullptr) {}

    BOOL InitInstance() override {
        // The common controls of the manifest's version 6 (the framework's
        // control containment and 3D controls have no other equivalent).
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        vktInitializeLibrary();
        {
            CPatchDlg dialog;
            dialog.DoModal();  // the modal result is not looked at
        }
        vktCloseLibrary();
        return FALSE;
    }
};

CPatchApp theApp;

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    theApp.InitInstance();
    return 0;
}
