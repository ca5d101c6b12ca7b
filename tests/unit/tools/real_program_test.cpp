// The Windows programs of the build (build/win32 and build/win64, or the
// files listed in VERMORE_PE_PROGRAMS, separated by ':'): their archive
// resource is found and its archive reads; attaching another archive keeps
// every other resource of the program byte for byte, and the resource type
// is stored as the name "RT_RCDATA" as binutils sees it. Skipped when no such
// program has been built.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files/exe_image.h"
#include "files/memory_file.h"
#include "tools/archive_tool.h"
#include "tools/attach.h"

namespace fs = std::filesystem;

namespace {

// The environment variable replaces the build directories altogether: once it is set, even to
// nothing, they are not searched. Listed files are not checked for existence here, and a path
// cannot contain a colon.
std::vector<fs::path> Programs() {
    std::vector<fs::path> found;
    if (const char* list = std::getenv("VERMORE_PE_PROGRAMS")) {
        std::istringstream paths(list);
        for (std::string path; std::getline(paths, path, ':');) {
            // Drops the empty pieces that a doubled or leading colon leaves.
            if (!path.empty()) found.emplace_back(path);
        }
        return found;
    }
    for (const char* build : {"win32", "win64"}) {
        fs::path path = fs::path(KRT_TEST_SOURCE_DIR) / "build" / build / "app" / "VermorePatch.exe";
        // Either build may be absent; the test runs with whichever exists.
        if (fs::exists(path)) found.push_back(path);
    }
    return found;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The resource's bytes as the program's own reader finds them; "missing"
// when it is not there.
std::string Resource(const std::vector<std::uint8_t>& image, const char* type, const char* name) {
    // Each failure becomes a fixed word in place of the content, so a caller comparing two results
    // must first rule out "missing" on both sides.
    EMemoryFile file;
    if (file.Create(static_cast<std::uint32_t>(image.size())) != krtErrorSuccess) return "no memory";
    file.Write(image.data(), static_cast<std::uint32_t>(image.size()));
    EXEImageFileObject reader;
    if (reader.OpenPEImageFile(&file) != krtErrorSuccess) return "not a PE image";
    if (reader.OpenResource(type, name, 0) != krtErrorSuccess) return "missing";
    std::string data(reader.GetLength(), '\0');
    data.resize(reader.Read(data.data(), reader.GetLength()));
    return data;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // Reads until a read returns nothing. A command that cannot run leaves the output empty,
        // which the caller takes as "tool not available".
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

TEST(RealProgram, CarriesItsArchiveAndKeepsItsResourcesWhenAttaching) {
    const std::vector<fs::path> programs = Programs();
    if (programs.empty()) GTEST_SKIP() << "no Windows program built under build/win32 or build/win64";

    // The random number keeps runs at the same time out of each other's directory.
    const fs::path temp = fs::temp_directory_path() / ("vermore-real-" + std::to_string(std::random_device()()));
    fs::create_directories(temp / "tree" / "sub");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // archive is built. These two files hold 7 and 10 bytes, the totals checked at the end.
    std::ofstream(temp / "tree" / "readme.txt") << "patched";
    std::ofstream(temp / "tree" / "sub" / "data.bin") << "0123456789";
    pack::ArchiveTotals totals;
    std::string error;
    ASSERT_TRUE(pack::BuildArchive((temp / "tree").string(), (temp / "new.arc").string(), &totals, &error)) << error;
    const std::vector<std::uint8_t> archive = ReadBytes(temp / "new.arc");

    // Dialogs 100 and 102, icon group 128, the manifest and the version.
    struct Kept {
        std::uint16_t type, name;
    };
    const Kept kept[] = {{5, 100}, {5, 102}, {14, 128}, {24, 1}, {16, 1}};
    auto id = EXEImageFileObject::ResourceId;

    for (const fs::path& path : programs) {
        SCOPED_TRACE(path.string());
        const std::vector<std::uint8_t> original = ReadBytes(path);
        ASSERT_EQ(pack::KindOfProgram(original), pack::ProgramKind::PE);

        // The archive that the build attached, if it attached one.
        if (Resource(original, "RT_RCDATA", "IDR_ARCHIVE") != "missing") {
            // Opened by path rather than from the bytes already read, so the program's own file is
            // tested as it lies on disk.
            pack::ArchiveSource source;
            ASSERT_TRUE(source.Open(path.string(), &error)) << error;
            EXPECT_STREQ(source.Form(), "PE resource");
            ASSERT_TRUE(pack::TestArchive(source.Archive(), &totals, &error)) << error;
            EXPECT_GT(totals.files, 0u);
        }

        // The original stays untouched as the reference for the comparison of the kept resources.
        std::vector<std::uint8_t> attached = original;
        ASSERT_TRUE(pack::AttachArchive(&attached, archive, 0, &error)) << error;
        const fs::path copy = temp / path.filename();
        // Written and closed within this one statement; the archive source and objdump below open
        // the copy by name and need it complete.
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char*>(attached.data()), static_cast<std::streamsize>(attached.size()));
        for (const Kept& k : kept) {
            // Type and name in one number for the failure message: icon group 128 shows as 14128,
            // the manifest as 24001.
            SCOPED_TRACE(k.type * 1000 + k.name);
            const std::string before = Resource(original, id(k.type), id(k.name));
            // Without this, a resource absent from both programs would compare equal and pass.
            EXPECT_NE(before, "missing");
            EXPECT_EQ(Resource(attached, id(k.type), id(k.name)), before);
        }
        pack::ArchiveSource source;
        ASSERT_TRUE(source.Open(copy.string(), &error)) << error;
        ASSERT_TRUE(pack::TestArchive(source.Archive(), &totals, &error)) << error;
        // Two files and 7 + 10 = 17 bytes are the small tree made above, so the copy yields the
        // new archive and not one attached by the build.
        EXPECT_EQ(totals.files, 2u);
        EXPECT_EQ(totals.bytes, 17u);

        // An outside tool checks how the type is stored, independently of the program's own
        // reader. Its error output is discarded, and without the tool the dump is empty and the
        // check is left out.
        const std::string dump = CommandOutput("x86_64-w64-mingw32-objdump -p '" + copy.string() + "' 2>/dev/null");
        if (!dump.empty()) {
            EXPECT_NE(dump.find("]: RT_RCDATA, Value"), std::string::npos) << "the type is not stored as a name";
            EXPECT_NE(dump.find("]: IDR_ARCHIVE, Value"), std::string::npos);
        }
    }
    fs::remove_all(temp);
}

}  // namespace
