// log_phases: the life of one uninstall log in the patch, phase by phase:
// read and parse it, index its directory and add files, build the new text,
// free it. Prints the processor seconds of each phase and the resident and
// peak resident memory at its end (Linux: /proc/self/status).
//
//   log_phases <directory> [files to add, default 5000] [file for the new text]
//
// <directory> is the directory the log's "directory" element names, in the
// form the log spells it (a POSIX path with backslashes, as the patch
// program passes it: /tmp/game/ is "\tmp\game\"); its uninst.log is opened
// read-write and left unchanged.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "app/uninstall_log.h"

namespace {

// A field of /proc/self/status in MiB, or -1.
long StatusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, length, key) == 0) return std::stol(line.substr(length)) / 1024;
    }
    return -1;
}

double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Phase(const char* name, double& since) {
    const double now = ProcessorSeconds();
    std::printf("%-8s %7.3f s  resident %5ld MiB  peak %5ld MiB\n", name, now - since, StatusMiB("VmRSS:"),
                StatusMiB("VmHWM:"));
    since = now;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: log_phases <directory> [files to add] [file for the new text]\n");
        return 2;
    }
    const int adds = argc > 2 ? std::atoi(argv[2]) : 5000;
    double since = ProcessorSeconds();
    auto log = std::make_unique<UninstallLog>();
    LoadUninstallLog(*log, EString(argv[1]));
    if (!log->loaded) {
        std::fprintf(stderr, "no uninst.log could be opened in %s\n", argv[1]);
        return 1;
    }
    Phase("read", since);
    std::printf("         complete %d, directory node %s\n", log->complete, log->directoryNode ? "found" : "none");
    for (int i = 0; i < adds; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "patch%05d.dat", i);
        if (AddFileEntry(*log, name) != krtErrorSuccess) {
            std::fprintf(stderr, "memory ran out adding %s\n", name);
            return 1;
        }
    }
    Phase("add", since);
    std::string text;
    const bool rewrite = BuildUninstallLogText(*log, &text);
    Phase("write", since);
    std::printf("         %s, %zu bytes\n", rewrite ? "a new text" : "no new text", text.size());
    log.reset();
    Phase("free", since);
    if (argc > 3) {
        FILE* out = std::fopen(argv[3], "wb");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "%s could not be written\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
