// Writes a patch archive of any entry names, for the end-to-end tests: names
// the publisher's tool would never store (separators, "..", a drive colon,
// invalid Shift-JIS pairs) are written through the archive's own write side.
//
//   e2e-make-archive <archive> <entry>...
//
// Each entry is "<hex name>=<text>" for a file (the name's Shift-JIS bytes in
// hexadecimal) or "<hex name>/" to open a directory and "/" to close it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/support/archive/archive_fixture.h"

namespace {

bool FromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: e2e-make-archive <archive> <hexname>=<text> | <hexname>/ | / ...\n");
        return 2;
    }
    std::vector<archive_test::Node> root;
    std::vector<std::vector<archive_test::Node>*> levels{&root};
    for (int i = 2; i < argc; ++i) {
        std::string entry = argv[i];
        if (entry == "/") {
            if (levels.size() < 2) return 2;
            levels.pop_back();
            continue;
        }
        std::string name;
        if (entry.back() == '/') {
            if (!FromHex(entry.substr(0, entry.size() - 1), name)) return 2;
            levels.back()->push_back(archive_test::Dir(name, {}));
            levels.push_back(&levels.back()->back().children);
            continue;
        }
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos || !FromHex(entry.substr(0, equals), name)) return 2;
        levels.back()->push_back(archive_test::File(name, entry.substr(equals + 1)));
    }
    EMemoryFile file;
    if (!archive_test::WriteArchive(file, root)) {
        std::fprintf(stderr, "e2e-make-archive: the archive could not be written\n");
        return 1;
    }
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(file.GetBuffer()), static_cast<std::streamsize>(file.GetLength()));
    return 0;
}
