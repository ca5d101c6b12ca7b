// The manifest carried beside the archive: attached by the tool in both
// program forms, replaced or removed by attaching again, and read back by
// CarriedArchive as the patch program reads it, with the archive still
// opening as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/carried_archive.h"
#include "files/attached_archive.h"
#include "tests/unit/support/archive/archive_fixture.h"
#include "tests/unit/support/pe_test_image.h"
#include "tools/attach.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) { return {text.begin(), text.end()}; }

Bytes SmallArchive(const std::string& content) {
    EMemoryFile file;
    EXPECT_TRUE(archive_test::WriteArchive(file, {archive_test::File("a.txt", content)}));
    return archive_test::Contents(file);
}

class CarriedManifest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        directory_ = fs::temp_directory_path() / ("vermore-carried-" + std::to_string(random()));
        fs::create_directories(directory_);
    }
    void TearDown() override {
        std::error_code code;
        fs::remove_all(directory_, code);
    }

    // Writes `program` to a file and opens it as the patch program does.
    // The archive must open; returns the manifest's status, bytes and
    // presence, and the archive's one entry.
    Status Read(const Bytes& program, std::string* text, bool* present, std::string* entry,
                CarriedArchive::Form* form = nullptr) {
        const fs::path path = directory_ / "program";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
        CarriedArchive carried;
        EXPECT_EQ(carried.Open(path.string().c_str(), true), krtErrorSuccess);
        if (form) *form = carried.GetForm();
        *entry = archive_test::ReadEntry(carried.Archive(), "a.txt");
        return carried.ReadManifest(text, present);
    }

    fs::path directory_;
};

Bytes PEProgram() { return pe_test::BuildTestImage({{pe_test::Named(u"RT_RCDATA"), pe_test::Numbered(7), 1041, "x"}}).image; }
// Twenty bytes: the text and three zero bytes.
Bytes ElfProgram() { return ToBytes(std::string("\x7F" "ELF program text") + std::string(3, '\0')); }

TEST_F(CarriedManifest, AttachedInBothFormsReplacedAndRemoved) {
    struct Case {
        const char* what;
        Bytes (*program)();
        CarriedArchive::Form form;
    };
    const Case cases[] = {{"PE resource", PEProgram, CarriedArchive::Form::PEResource},
                          {"appended", ElfProgram, CarriedArchive::Form::Appended}};
    const std::string manifest = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<manifest makes=\"1.02\"/>\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes program = c.program();
        std::string error, text, entry;
        bool present = true;
        CarriedArchive::Form form = CarriedArchive::Form::None;

        // Without a manifest: none is carried.
        ASSERT_TRUE(pack::AttachArchive(&program, SmallArchive("first"), 0, &error)) << error;
        EXPECT_TRUE(Read(program, &text, &present, &entry, &form).Ok());
        EXPECT_EQ(form, c.form);
        EXPECT_FALSE(present);
        EXPECT_EQ(entry, "first");

        // With one: its bytes exactly, and the archive as before.
        const Bytes manifestBytes = ToBytes(manifest);
        ASSERT_TRUE(pack::AttachArchive(&program, SmallArchive("second"), 0, &error, &manifestBytes)) << error;
        EXPECT_TRUE(Read(program, &text, &present, &entry).Ok());
        EXPECT_TRUE(present);
        EXPECT_EQ(text, manifest);
        EXPECT_EQ(entry, "second");
        const std::size_t withManifest = program.size();

        // Again with another: replaced, the file does not grow by the old one.
        const Bytes other = ToBytes("<manifest makes=\"1.03\"/>");
        ASSERT_TRUE(pack::AttachArchive(&program, SmallArchive("second"), 0, &error, &other)) << error;
        EXPECT_TRUE(Read(program, &text, &present, &entry).Ok());
        EXPECT_TRUE(present);
        EXPECT_EQ(text, "<manifest makes=\"1.03\"/>");
        if (c.form == CarriedArchive::Form::Appended) {
            EXPECT_EQ(program.size(), withManifest - manifestBytes.size() + other.size());
        }

        // Again without: the old manifest goes.
        ASSERT_TRUE(pack::AttachArchive(&program, SmallArchive("third"), 0, &error)) << error;
        EXPECT_TRUE(Read(program, &text, &present, &entry).Ok());
        EXPECT_FALSE(present);
        EXPECT_EQ(text, "");
        EXPECT_EQ(entry, "third");
        if (c.form == CarriedArchive::Form::Appended) {
            Bytes plain = c.program();
            pack::AttachAppended(&plain, SmallArchive("third"));
            EXPECT_EQ(program, plain);
        }
    }
}

TEST_F(CarriedManifest, AppendedLayoutAndDamage) {
    const Bytes archive = SmallArchive("content");
    const Bytes manifest = ToBytes("<manifest/>");
    Bytes program = ElfProgram();
    const std::size_t front = program.size();
    pack::AttachAppended(&program, archive, &manifest);

    // [program][manifest][KRTMANI1 offset length][archive][KRTATTA1 ...]:
    // the archive trailer is last and means what it meant without a manifest.
    ASSERT_EQ(program.size(), front + manifest.size() + 24 + archive.size() + 24);
    const std::size_t manifestTrailer = front + manifest.size();
    EXPECT_EQ(std::string(program.begin() + manifestTrailer, program.begin() + manifestTrailer + 8), "KRTMANI1");
    KRTAttachedManifestTrailer decodedManifest;
    ASSERT_TRUE(decodedManifest.Decode(program.data() + manifestTrailer));
    EXPECT_EQ(decodedManifest.offset, front);
    EXPECT_EQ(decodedManifest.length, manifest.size());
    KRTAttachedTrailer decodedArchive;
    ASSERT_TRUE(decodedArchive.Decode(program.data() + program.size() - 24));
    EXPECT_EQ(decodedArchive.offset, manifestTrailer + 24);
    EXPECT_EQ(decodedArchive.length, archive.size());
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(), program.begin() + decodedArchive.offset));

    // A manifest trailer whose block does not end at it is damage: the
    // archive still opens, the manifest reads as a failure.
    struct Damage {
        const char* what;
        std::uint64_t offset;
        std::uint64_t length;
    };
    const Damage damages[] = {{"too long", front, manifest.size() + 1},
                              {"too short", front, manifest.size() - 1},
                              {"past the trailer", manifestTrailer + 1, 0},
                              {"huge", 0, ~std::uint64_t{0}}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Bytes damaged = program;
        KRTAttachedManifestTrailer trailer;
        trailer.offset = d.offset;
        trailer.length = d.length;
        trailer.Encode(damaged.data() + manifestTrailer);
        std::string text, entry;
        bool present = false;
        const Status status = Read(damaged, &text, &present, &entry);
        EXPECT_FALSE(status.Ok());
        EXPECT_EQ(entry, "content");
    }

    // An archive file of its own carries none.
    std::string text, entry;
    bool present = true;
    CarriedArchive::Form form = CarriedArchive::Form::None;
    EXPECT_TRUE(Read(archive, &text, &present, &entry, &form).Ok());
    EXPECT_EQ(form, CarriedArchive::Form::ArchiveFile);
    EXPECT_FALSE(present);
}

TEST_F(CarriedManifest, ManifestResourceTakesTheArchivesLanguage) {
    Bytes program = PEProgram();
    std::string error;
    const Bytes manifest = ToBytes("<manifest/>");
    ASSERT_TRUE(pack::AttachArchive(&program, SmallArchive("x"), 1041, &error, &manifest)) << error;
    EMemoryFile file;
    ASSERT_EQ(file.Create(static_cast<std::uint32_t>(program.size())), krtErrorSuccess);
    file.Write(program.data(), static_cast<std::uint32_t>(program.size()));
    EXEImageFileObject reader;
    ASSERT_EQ(reader.OpenPEImageFile(&file), krtErrorSuccess);
    EXPECT_EQ(reader.OpenResource("RT_RCDATA", "IDR_MANIFEST", 1041), krtErrorSuccess);
    EXPECT_EQ(reader.GetLength(), manifest.size());
    // The other resource of the type stays.
    EXPECT_EQ(reader.OpenResource("RT_RCDATA", EXEImageFileObject::ResourceId(7), 1041), krtErrorSuccess);
    EXPECT_TRUE(EXEImageFileObject::IsMissingResource(reader.OpenResource("RT_RCDATA", "IDR_OTHER", 0)));
}

}  // namespace
