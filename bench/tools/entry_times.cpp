// entry_times: how long each entry of an archive takes to decode on one
// thread, for the scaling model of bench/parallel_apply.sh.
//
//   entry_times ARCHIVE    one line per file entry, in listing order:
//                          "<size> <seconds> <cpu seconds> <encode type> <path>"
// Each entry is decoded whole in streaming mode through a 64 KiB buffer and
// checked at its end, as a decoding worker reads it; nothing is written.
// The processor time is the program's own (it has one thread): on a machine
// shared with other work it is the time the entry would take on a processor
// of its own.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archive/carried_archive.h"
#include "archive/entry_codec.h"
#include "archive/entry_info.h"
#include "archive/tree_walk.h"

namespace {

class Timer : public ArchiveTreeVisitor {
public:
    explicit Timer(ORVASArchive& archive) : archive_(archive), buffer_(65536) {}
    Status VisitFile(const ArchiveWalkItem& item) override {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        if (archive_.OpenFile(item.info.GetName(), nullptr, 1) != krtErrorSuccess) return {StatusCode::CheckFailed};
        for (std::uint64_t left = item.info.size; left > 0;) {
            const auto step = static_cast<std::uint32_t>(left < buffer_.size() ? left : buffer_.size());
            if (archive_.Read(buffer_.data(), step) != step) return {StatusCode::Truncated};
            left -= step;
        }
        if (archive_.CloseFile() != krtErrorSuccess) return {StatusCode::CheckFailed};
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const char* type = ArchiveEncodeTypeName(item.info.encodeType);
        std::printf("%llu %.6f %.6f %s %s\n", static_cast<unsigned long long>(item.info.size), seconds, cpu,
                    type ? type : "?", item.path.GetText());
        return {};
    }

private:
    ORVASArchive& archive_;
    std::vector<char> buffer_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: entry_times ARCHIVE\n");
        return 2;
    }
    CarriedArchive carried;
    if (carried.Open(argv[1], true) != krtErrorSuccess) {
        std::fprintf(stderr, "%s: not a readable archive\n", argv[1]);
        return 2;
    }
    Timer timer(carried.Archive());
    const Status status = WalkArchiveTree(carried.Archive(), timer);
    if (!status.Ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], StatusText(status.code));
        return 2;
    }
    return 0;
}
