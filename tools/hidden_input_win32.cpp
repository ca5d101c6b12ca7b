// ReadHiddenLine on Windows: the console input with echo turned off.
#include <windows.h>

#include <cstring>

#include "tools/hidden_input.h"

namespace pack {

bool ReadHiddenLine(const char* prompt, std::string* line) {
    // CONIN$ and CONOUT$ name the console itself, so the prompt and the secret bypass redirected
    // standard streams.
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        return false;
    }
    DWORD mode = 0;
    bool read = GetConsoleMode(input, &mode) != 0;
    DWORD written = 0;
    WriteConsoleA(output, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
    // Line input stays on so that the user can correct the line with backspace before Enter hands
    // it over.
    if (read) read = SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT) != 0;
    line->clear();
    // The console delivers UTF-16; the line goes out as UTF-8.
    wchar_t unit = 0;
    DWORD got = 0;
    std::wstring wide;
    while (read) {
        if (!ReadConsoleW(input, &unit, 1, &got, nullptr) || got != 1) {
            read = false;
            break;
        }
        if (unit == L'\n') break;
        // Enter arrives as "\r\n"; the carriage return is dropped and the newline ends the loop.
        if (unit != L'\r') wide.push_back(unit);
    }
    SetConsoleMode(input, mode);
    // With echo off, Enter moves no cursor, so the line break is written by hand.
    WriteConsoleA(output, "\r\n", 2, &written, nullptr);
    // WideCharToMultiByte rejects a length of zero, so an empty line skips it and is returned as
    // an empty string.
    if (read && !wide.empty()) {
        // The first call measures and the second fills. Converting the whole line at once keeps
        // the two halves of a surrogate pair together.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
        line->resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line->data(), size, nullptr,
                            nullptr);
    }
    CloseHandle(input);
    CloseHandle(output);
    return read;
}

}  // namespace pack
