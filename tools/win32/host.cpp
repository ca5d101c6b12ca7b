// The publisher's tool on Windows: the command line and the environment are
// read through the wide-character API and converted to UTF-8, and a console
// is written through WriteConsoleW, so Japanese names work whatever the
// system's ANSI code page is. Redirected output is UTF-8.
#include "tools/host.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace pack {

namespace {

// Converts in two passes: the first call, given no buffer, only measures, and the second fills a
// string of that size. One UTF-16 unit can need three bytes, as most kana do, so `length` can't
// serve as the output size. A failed measurement gives an empty string.
std::string ToUtf8(const wchar_t* text, int length) {
    // The API reports a length of 0 as an error, so empty text is answered here.
    if (length == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring ToWide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
    return out;
}

}  // namespace

std::vector<std::string> HostArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the split fails, the arguments come from argv, unconverted. Both routes drop the program
    // name, and argc of 0 gives an empty list.
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (int i = 1; i < count; ++i) arguments.push_back(ToUtf8(wide[i], static_cast<int>(wcslen(wide[i]))));
    LocalFree(wide);
    return arguments;
}

std::optional<std::string> HostEnvironment(const char* name) {
    const std::wstring wideName = ToWide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The measured size counts the terminator, so a variable set to nothing measures 1 and comes
    // back as an empty string, distinct from nullopt.
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // On success the second call leaves the terminator out of its count: "abc" measures 4 and
    // `got` is 3, which keeps the NUL out of the result.
    return ToUtf8(value.data(), static_cast<int>(got));
}

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on console handles, so a file or a pipe gives false.
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

void WriteText(std::FILE* stream, const std::string& utf8) {
    // WriteConsoleW bypasses the stream's buffer; text already waiting there must go out first to
    // keep its order.
    std::fflush(stream);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = ToWide(utf8);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

long long ReadInput(char* buffer, std::size_t size) {
    // A static initializer runs once, so the mode is switched before the first read and not again.
    static const bool binary = _setmode(_fileno(stdin), _O_BINARY) != -1;
    (void)binary;
    const std::size_t got = std::fread(buffer, 1, size, stdin);
    // 0 means end of input and -1 an error; bytes read before an error are still returned as a
    // count.
    if (got == 0 && std::ferror(stdin)) return -1;
    return static_cast<long long>(got);
}

bool WriteOutput(const char* bytes, std::size_t size) {
    // Text mode would turn each 0x0A byte of an archive into 0x0D 0x0A.
    static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
    (void)binary;
    // Flushing on each call lets a failed write, such as on a full disk, show in this call's
    // result.
    return std::fwrite(bytes, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

}  // namespace pack
