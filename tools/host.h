// What the publisher's tool needs from the system it runs on: its command
// line and environment as UTF-8, whether a stream is a terminal, and writing
// UTF-8 text (a Windows console gets it through the wide-character API).
// Host paths are built from and turned back into UTF-8 here, so Japanese
// names reach the system unchanged on every platform.
#pragma once
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pack {

// The arguments after the program's name, as UTF-8. On Windows they come
// from the wide-character command line, not from `argv`.
std::vector<std::string> HostArguments(int argc, char** argv);

// An environment variable as UTF-8; nothing when it is not set.
std::optional<std::string> HostEnvironment(const char* name);

// True when `stream` (stdin, stdout or stderr) is a terminal.
bool IsTerminal(std::FILE* stream);

// Writes UTF-8 text to `stream`.
void WriteText(std::FILE* stream, const std::string& utf8);

// Raw bytes of standard input, unchanged (binary mode on Windows): the count
// read, 0 at its end, -1 on an error (errno says why).
long long ReadInput(char* buffer, std::size_t size);

// Writes raw bytes to standard output, unchanged (binary mode on Windows);
// false on an error (errno says why). Text and bytes are not mixed on one
// run's standard output.
bool WriteOutput(const char* bytes, std::size_t size);

inline std::filesystem::path HostPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace pack
