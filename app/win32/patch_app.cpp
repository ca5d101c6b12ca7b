// The Windows front end: the application object, the main dialog and the
// version dialog.
//
// The start command runs on a worker thread so that the dialog keeps
// answering while the patch copies: "開始", "終了" and the close box are
// disabled and the wait cursor shows until the copy ends, and the taskbar
// button shows the bytes written against the archive's total where the
// system offers it (ITaskbarList3). The outcome is then shown on the
// dialog's thread exactly as when the command ran there.
//
// The command line (an addition for unattended runs; without it the program
// is the dialog alone): /S or /silent runs the patch without any window or
// question (a file in use fails it), /log=<file> writes a plain-text UTF-8
// log of the run, /? shows the usage in a message box. The exit code is
// ExitCodeFor (app/patch_command.h) in every mode.
#include <windows.h>

#include <commctrl.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/dialog_ids.h"
#include "app/patch_command.h"
#include "app/texts.h"
#include "app/win32/framework.h"
#include "app/win32/handles.h"
#include "foundation/startup/startup.h"
#include "platform/win32/text.h"

namespace {

constexpr UINT kPatchDone = WM_APP + 1;  // wParam: the PatchOutcome
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressInterval = 100;  // milliseconds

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
    explicit CPatchDlg(PatchLog* log) : CDialog(IDD_PATCH_DIALOG) {
        session_.SetLog(log);
        icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
        progress_.SetRetryPrompt(AskRetry, this);
    }

    // The program's exit status after the dialog ended.
    int ExitCode() const { return exitCode_; }

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CWinApp::Current()->m_hMainWnd = m_hWnd;
        // A patch stopped in the game (killed, power lost) is settled before
        // the player can do anything.
        (void)session_.RecoverAtStart();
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

    // The start command: the patch goes to a worker thread; a second start
    // while it runs does nothing.
    void OnOK() override {
        if (worker_) return;
        SetBusy(true);
        worker_.Reset(CreateThread(nullptr, 0, RunPatch, this, 0, nullptr));
        if (!worker_) {
            // No thread to be had: the command runs here, as it always could.
            SetBusy(false);
            Finish(session_.Start(&progress_));
        }
    }

    // "終了", Escape and the close box end the dialog, except while the
    // patch copies.
    void OnCancel() override {
        if (!worker_) CDialog::OnCancel();
    }

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
        switch (message) {
        case WM_SYSCOMMAND:
            if (worker_ && ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == IDM_ABOUTBOX)) {
                result = TRUE;  // nothing while the patch copies
                return true;
            }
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
        case WM_SETCURSOR:
            if (!worker_) return false;
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
            result = TRUE;
            return true;
        case WM_TIMER:
            if (wParam != kProgressTimer) return false;
            ShowProgress();
            result = TRUE;
            return true;
        case kPatchDone:
            WaitForSingleObject(worker_.Get(), INFINITE);
            worker_.Reset();
            ShowProgress();
            SetBusy(false);
            Finish(static_cast<PatchOutcome>(wParam));
            result = TRUE;
            return true;
        }
        (void)lParam;
        return false;
    }

private:
    static DWORD WINAPI RunPatch(void* dialog) {
        auto* self = static_cast<CPatchDlg*>(dialog);
        vktInitializeTask();
        PatchOutcome outcome = self->session_.Start(&self->progress_);
        vktCloseTask();
        PostMessageW(self->m_hWnd, kPatchDone, static_cast<WPARAM>(outcome), 0);
        return 0;
    }

    // A file to replace is in use (asked on the patch's thread; the
    // dialog's buttons are disabled meanwhile).
    static bool AskRetry(const std::string& path, void*) {
        return AfxMessageBox(InUseQuestion(path).GetText(), MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
    }

    // The outcome's message box; the dialog ends after it unless the game
    // is not installed.
    void Finish(PatchOutcome outcome) {
        PatchReport report = ReportFor(outcome, session_.Failure());
        exitCode_ = ExitCodeFor(outcome, session_.Failure().status);
        AfxMessageBox(report.text.GetText(), report.boxType);
        if (report.endsDialog) CDialog::OnOK();
    }

    // While busy: the buttons and the close box are disabled, the cursor
    // waits and the taskbar button shows progress.
    void SetBusy(bool busy) {
        EnableWindow(GetDlgItem(m_hWnd, IDOK), !busy);
        EnableWindow(GetDlgItem(m_hWnd, IDCANCEL), !busy);
        if (HMENU menu = GetSystemMenu(m_hWnd, FALSE))
            EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (busy ? MF_GRAYED : MF_ENABLED));
        if (busy) {
            if (!taskbar_ && SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                                        IID_ITaskbarList3, taskbar_.Receive())) &&
                FAILED(taskbar_->HrInit()))
                taskbar_.Reset();
            if (taskbar_) taskbar_->SetProgressState(m_hWnd, TBPF_NORMAL);
            SetTimer(m_hWnd, kProgressTimer, kProgressInterval, nullptr);
        } else {
            KillTimer(m_hWnd, kProgressTimer);
            if (taskbar_) taskbar_->SetProgressState(m_hWnd, TBPF_NOPROGRESS);
            // The focus goes back to "開始", where Enter finds it.
            SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_hWnd, IDOK)), TRUE);
        }
        // The cursor changes at once, not only when the mouse next moves.
        POINT at;
        if (GetCursorPos(&at) && WindowFromPoint(at) && GetAncestor(WindowFromPoint(at), GA_ROOT) == m_hWnd)
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(busy ? IDC_WAIT : IDC_ARROW)));
    }

    void ShowProgress() {
        if (!taskbar_) return;
        CopyFigures figures = progress_.Figures();
        if (figures.bytesTotal) taskbar_->SetProgressValue(m_hWnd, figures.bytesDone, figures.bytesTotal);
    }

    // A minimised dialog draws its icon in the middle of its client area.
    void PaintIcon() {
        win::PaintDc paint(m_hWnd);
        HDC dc = paint.Get();
        SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(m_hWnd, &rect);
        int x = (rect.right - rect.left - cxIcon + 1) / 2;
        int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        DrawIcon(dc, x, y, icon_);
    }

    // Declared first: destroyed last, after the dialog's window is gone.
    PatchSession session_;
    CopyProgress progress_;
    HICON icon_ = nullptr;
    win::KernelHandle worker_;  // the patch's thread while it runs
    int exitCode_ = 0;
    win::ComPtr<ITaskbarList3> taskbar_;

public:
    ~CPatchDlg() override {
        // The dialog cannot end while the patch copies; should it all the
        // same, the thread finishes with the session before it goes.
        if (worker_) WaitForSingleObject(worker_.Get(), INFINITE);
    }
};

// Writes each line of the run's log to a file in UTF-8 (CR LF line ends, as
// the system's own text files). Each line is flushed, so that the log of a
// run that was ended early ends where the run did.
class FileLog : public PatchLog {
public:
    explicit FileLog(std::FILE* file) : file_(file) {}
    void Line(const std::string& sjis) override {
        const std::wstring wide = plat::win32::SjisToWide(sjis);
        std::string utf8;
        if (!wide.empty()) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                                 nullptr, nullptr);
            utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
            if (size > 0)
                WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                                    nullptr, nullptr);
        }
        utf8 += "\r\n";
        std::fwrite(utf8.data(), 1, utf8.size(), file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_;
};

class CPatchApp : public CWinApp {
public:
    CPatchApp() : CWinApp(nullptr) {}

    // ExitCodeFor: 0 applied or ended without a patch run, 1 failed (the
    // game unchanged), 2 not installed, 3 no patch data, 4 a file in use,
    // 5 damaged patch data, 6 no space, 7 cancelled.
    int exitCode = 0;
    bool silent = false;
    PatchLog* log = nullptr;

    BOOL InitInstance() override {
        if (silent) {
            // No window at all: no dialog, no box, no question (the progress
            // has no prompt, so a file in use fails the patch).
            vktInitializeLibrary();
            {
                PatchSession session;
                session.SetLog(log);
                (void)session.RecoverAtStart();
                CopyProgress progress;
                const PatchOutcome outcome = session.Start(&progress);
                exitCode = ExitCodeFor(outcome, session.Failure().status);
            }
            vktCloseLibrary();
            return FALSE;
        }
        // The common controls of the manifest's version 6 (the framework's
        // control containment and 3D controls have no other equivalent).
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        // COM for the taskbar button's progress; without it there is none.
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        vktInitializeLibrary();
        {
            CPatchDlg dialog(log);
            dialog.DoModal();  // the modal result is not looked at
            exitCode = dialog.ExitCode();
        }
        vktCloseLibrary();
        if (SUCCEEDED(com)) CoUninitialize();
        return FALSE;
    }
};

CPatchApp theApp;

// The executable's file name, for the usage text.
std::string ProgramName(const std::vector<std::wstring>& args) {
    std::wstring name = args.empty() ? L"VermorePatch.exe" : args.front();
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    return plat::win32::WideToSjis(name);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::vector<std::wstring> args = SplitWindowsCommandLine(GetCommandLineW());
    const std::string program = ProgramName(args);
    if (!args.empty()) args.erase(args.begin());
    std::wstring logPath;
    const PatchOptions options = ParseWindowsOptions(args, &logPath);
    if (!options.error.empty()) {
        // A wrong command line is shown, except to a silent run, which
        // shows nothing ever.
        if (!options.silent) {
            const std::string text = options.error + "\n\n" + WindowsUsage(program);
            AfxMessageBox(text.c_str(), MB_OK | MB_ICONSTOP);
        }
        return kExitFailed;
    }
    if (options.help) {
        AfxMessageBox(WindowsUsage(program).c_str(), MB_OK | MB_ICONINFORMATION);
        return kExitApplied;
    }
    std::FILE* logFile = nullptr;
    if (!logPath.empty()) {
        logFile = _wfopen(logPath.c_str(), L"wb");
        if (!logFile) {
            if (!options.silent) {
                const std::string text = "The log cannot be written:\n" + plat::win32::WideToSjis(logPath);
                AfxMessageBox(text.c_str(), MB_OK | MB_ICONSTOP);
            }
            return kExitFailed;
        }
    }
    FileLog log(logFile);
    theApp.silent = options.silent;
    theApp.log = logFile ? &log : nullptr;
    theApp.InitInstance();
    if (logFile) std::fclose(logFile);
    return theApp.exitCode;
}
