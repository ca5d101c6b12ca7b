// delta_file: deltas between whole files, for the side-by-side comparison
// of bench/delta_compare.sh.
//
//   delta_file e OLD NEW DELTA    write the delta that rebuilds NEW from OLD
//   delta_file d OLD DELTA NEW    rebuild NEW (OLD read by position, NEW
//                                 written front to back; the delta is read
//                                 whole)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/delta_decoder.h"
#include "codecs/delta_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the size by seeking to the end, so the path must name a seekable file. A read shorter than
// that size counts as failure.
bool ReadFile(const char* path, Bytes& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out.resize(static_cast<std::size_t>(size));
    // An empty file succeeds without a read, since data() of an empty vector may be null.
    const bool ok = size == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

// Lets the decoder read the old file at any position without holding it in memory. The FILE is
// borrowed: the caller keeps it open during decoding and closes it. The size is taken once, so the
// file must not change meanwhile.
class FileReader final : public Delta::DeltaOldReader {
public:
    explicit FileReader(std::FILE* f) : file_(f) {
        std::fseek(f, 0, SEEK_END);
        size_ = static_cast<std::uint64_t>(std::ftell(f));
    }
    std::uint64_t Size() const override { return size_; }
    Status ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        // Each call seeks first, so requests may come in any order. A range that runs past the end
        // gives a short read and so an error.
        if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
            std::fread(buffer, 1, count, file_) != count)
            return Status{StatusCode::ReadError};
        return {};
    }

private:
    std::FILE* file_;
    std::uint64_t size_ = 0;
};

// Writes at the current position and has no seek, so the new file must arrive front to back. The
// FILE stays the caller's to close.
class FileSink final : public Delta::DeltaSink {
public:
    explicit FileSink(std::FILE* f) : file_(f) {}
    Status Write(const void* bytes, std::size_t count) override {
        return std::fwrite(bytes, 1, count, file_) == count ? Status{} : Status{StatusCode::WriteError};
    }

private:
    std::FILE* file_;
};

// Exit code 2 marks a wrong command line, 1 a failure in the work itself.
int Usage() {
    std::fprintf(stderr, "usage: delta_file e OLD NEW DELTA | delta_file d OLD DELTA NEW\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Usage();
    if (std::strcmp(argv[1], "e") == 0) {
        Bytes oldFile, newFile, delta;
        if (!ReadFile(argv[2], oldFile) || !ReadFile(argv[3], newFile)) {
            std::fprintf(stderr, "cannot read the input files\n");
            return 1;
        }
        // The output is opened only after this succeeds, so a failed encoding leaves an existing
        // DELTA file untouched.
        const Delta::DeltaResult result = Delta::EncodeDelta(oldFile, newFile, delta);
        if (!result.Ok()) {
            std::fprintf(stderr, "delta_file: %s\n", result.reason);
            return 1;
        }
        std::FILE* out = std::fopen(argv[4], "wb");
        // fclose writes out what stdio still buffers, so a full disk may show only there.
        if (!out || std::fwrite(delta.data(), 1, delta.size(), out) != delta.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", argv[4]);
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[1], "d") == 0) {
        Bytes delta;
        std::FILE* oldFile = std::fopen(argv[2], "rb");
        // Opening with "wb" empties the file at once, so NEW must not be the same file as OLD,
        // which is still to be read.
        std::FILE* out = std::fopen(argv[4], "wb");
        if (!oldFile || !out || !ReadFile(argv[3], delta)) {
            std::fprintf(stderr, "cannot open the files\n");
            return 1;
        }
        FileReader reader(oldFile);
        FileSink sink(out);
        const Delta::DeltaResult result = Delta::DecodeDelta(reader, delta, sink);
        std::fclose(oldFile);
        // fclose stands first so that it runs even after a failed decoding. The decoder's reason
        // then takes precedence in the message.
        if (std::fclose(out) != 0 || !result.Ok()) {
            std::fprintf(stderr, "delta_file: %s\n", result.Ok() ? "cannot write the new file" : result.reason);
            return 1;
        }
        return 0;
    }
    return Usage();
}
