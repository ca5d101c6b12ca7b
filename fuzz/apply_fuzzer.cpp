// Fuzz target: an archive read from the input bytes, applied as a patch to a
// scratch game folder. Whatever the archive holds (names that climb out,
// devices, twins, shared or endless directory records, damaged entries),
// nothing may be written outside the game folder, and the game folder must
// hold no file of the transaction afterwards: it is either patched or as it
// was. Archives that declare more than 16 MiB in all are skipped, so that one
// input cannot fill the disk of the machine that fuzzes.
//
// Seeds in tests/fuzz/apply_fuzzer/: the demo patch, and archives with names
// that try to leave their directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "app/copy_progress.h"
#include "app/tree_copy.h"
#include "archive/archive.h"
#include "files/memory_file.h"

namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::uint64_t kDeclaredLimit = 16u << 20;
const char kOutside[] = "outside, untouched";

struct Scratch {
    Scratch() {
        root = fs::temp_directory_path() / ("vermore-apply-fuzz-" + std::to_string(::getpid()));
        std::error_code code;
        fs::remove_all(root, code);
        fs::create_directories(root);
        std::ofstream(root / "outside.txt", std::ios::binary) << kOutside;
        game = root / "game";
    }
    ~Scratch() {
        std::error_code code;
        fs::remove_all(root, code);
    }
    fs::path root, game;
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

// The game before each input: a file to replace, a subdirectory, a log.
void ResetGame(const Scratch& scratch) {
    std::error_code code;
    fs::remove_all(scratch.game, code);
    fs::create_directories(scratch.game / "data");
    std::ofstream(scratch.game / "a.txt", std::ios::binary) << "old";
    std::string path = scratch.game.string();
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    std::ofstream(scratch.game / "uninst.log", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<directory path=\"" << path
        << "\">\r\n\t\t<file path=\"a.txt\"/>\r\n\t</directory>\r\n</setup>\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EMemoryFile file;
    if (file.Create(static_cast<std::uint32_t>(size)) != krtErrorSuccess) return 0;
    if (size && file.Write(data, static_cast<std::uint32_t>(size)) != size) return 0;
    file.Seek(0, FromBegin);
    ORVASArchive archive;
    if (archive.Open(&file) != krtErrorSuccess) return 0;
    if (MeasureTree(archive).bytesTotal > kDeclaredLimit) return 0;

    Scratch& scratch = TheScratch();
    ResetGame(scratch);
    std::string install = scratch.game.string();
    for (char& c : install) {
        if (c == '/') c = '\\';
    }
    install += '\\';
    CopyFailure failure;
    const Status status = ApplyTree(archive, EString(install.c_str()), "1.01", nullptr, nullptr, &failure);
    Check(status.code == failure.status.code);

    // Outside the game folder: exactly what was there.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.root)) {
        const std::string name = entry.path().filename().string();
        Check(name == "game" || name == "outside.txt");
    }
    std::ifstream outside(scratch.root / "outside.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(outside)), std::istreambuf_iterator<char>());
    Check(text == kOutside);
    // Inside it: nothing of the transaction left; refused, the game as it was.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.game)) {
        const std::string name = entry.path().filename().string();
        Check(name.rfind("~vmp", 0) != 0 && name.rfind("~vermore-patch.journal", 0) != 0);
        Check(!entry.is_symlink());
    }
    if (!status.Ok()) {
        std::ifstream old(scratch.game / "a.txt", std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        Check(content == "old");
    }
    return 0;
}
