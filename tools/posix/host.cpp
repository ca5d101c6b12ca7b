// The publisher's tool on POSIX systems: arguments and environment are
// UTF-8 already.
#include "tools/host.h"

#include <unistd.h>

#include <cstdlib>

namespace pack {

// Gives the tool its arguments, environment, terminal check and standard streams through POSIX and
// C stdio calls, with bytes passed on unconverted.
std::vector<std::string> HostArguments(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and starting at argv + 1 would run past the
    // end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> HostEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void WriteText(std::FILE* stream, const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

long long ReadInput(char* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, stdin);
    // Bytes read before an error are still returned; -1 needs an empty read.
    if (got == 0 && std::ferror(stdin)) return -1;
    return static_cast<long long>(got);
}

bool WriteOutput(const char* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

}  // namespace pack
