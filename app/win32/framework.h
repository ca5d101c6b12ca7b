// A thin dialog-application framework: an application object, modal dialogs
// with overridable handlers, and the application's message box. It keeps the
// names and the behaviour that the patch program's classes are written
// against, on plain Win32.
#pragma once
#include <windows.h>

#include <string>

#include "app/win32/handles.h"

class CWinApp {
public:
    // Without a name the application's title is the executable's file name
    // without its extension.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs the application; FALSE ends it when InitInstance returns.
    virtual BOOL InitInstance() = 0;

    const char* m_pszAppName = nullptr;  // Shift-JIS
    HWND m_hMainWnd = nullptr;           // the main window, owner of message boxes
    HINSTANCE m_hInstance = nullptr;

    static CWinApp* Current();
    const wchar_t* WideTitle() const { return wideTitle_.c_str(); }

private:
    std::string title_;
    std::wstring wideTitle_;  // the same title in UTF-16, for the system
};

// Shows `text` with the application's title as caption, owned by the main
// window; returns the button pressed.
int AfxMessageBox(const char* text, UINT type = MB_OK);

// Keeps a dialog's texts readable under any system code page: when the
// dialog's font (the template's) lacks glyphs of the texts its controls show,
// the dialog and its controls get a font of the system that has them
// (a Japanese user-interface font where there is one), at the same size.
class DialogFont {
public:
    DialogFont() = default;
    ~DialogFont();
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    // Checks the texts of `window` and its controls (and `extra`, texts set
    // later) and replaces the font when glyphs are missing; true when it did.
    bool Ensure(HWND window, const wchar_t* extra = nullptr);

private:
    win::GdiObject made_;  // the font made here, if any
};

class CDialog {
public:
    explicit CDialog(UINT templateId);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog until EndDialog; returns the value given to it.
    INT_PTR DoModal();

    void EndDialog(int result);
    void SetWindowText(const char* text);
    void SetDlgItemText(int id, const char* text);
    std::string GetDlgItemText(int id) const;

    HWND m_hWnd = nullptr;

protected:
    // Returns TRUE to give the focus to the first control.
    virtual BOOL OnInitDialog();
    // IDOK (the default button and Enter) and IDCANCEL (Escape, Close).
    virtual void OnOK();
    virtual void OnCancel();
    // The dialog's own message map: returns true when the message was
    // handled, with the dialog procedure's result in `result`.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    DialogFont font_;
};
