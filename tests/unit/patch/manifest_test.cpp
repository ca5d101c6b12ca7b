// The manifest's text form: what is written reads back the same; what a
// reader cannot trust is refused with a reason.
#include "patch/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using patch::Manifest;
using patch::ManifestCheck;
using patch::ManifestFile;
using patch::ManifestRemoval;
using patch::ReadManifest;
using patch::WriteManifest;

// Builds one manifest, sends it through WriteManifest and ReadManifest and compares the result
// field by field, then feeds the reader a table of bad texts that must each fail with a reason.
// Sample supplies the data for the round trip and ExpectSame does the comparison. The refusal
// cases are written as literal XML instead, since they hold things the writer is not asked to
// produce. No files are touched: the sizes and hashes are plain data that need not agree with each
// other.
Manifest Sample() {
    Manifest m;
    m.product = "ヴェルモア";
    m.makes = "1.02";
    m.appliesTo = {"1.01", "1.01a"};
    m.check = ManifestCheck::Hashes;
    m.createdDirectories = {"ムービー", "ムービー/end"};
    ManifestFile replaced{"data/a.dat", 12, MirelCL::ComputeSha256("new", 3), MirelCL::ComputeSha256("old", 3), 9, true};
    // 5000000000 is above 2^32 (4294967296); a size cut to 32 bits anywhere on the way would come
    // back as 705032704. The empty old hash with old size 0 marks a file that had no earlier
    // content.
    ManifestFile added{"ムービー/end/op.mpg", 5000000000ull, MirelCL::ComputeSha256("x", 1), std::nullopt, 0, true};
    ManifestFile settings{"config.ini", 5, MirelCL::ComputeSha256("c", 1), MirelCL::ComputeSha256("d", 1), 5, false};
    ManifestFile rebuilt{"game.exe", 9100, MirelCL::ComputeSha256("n", 1), MirelCL::ComputeSha256("o", 1), 9000, true, true};
    m.files = {replaced, added, settings, rebuilt};
    // ExpectSame pairs files by index, so the sample is put into sorted order before it is
    // written.
    m.SortFiles();
    // The ampersand and the quotes in this path must be escaped inside an XML attribute, or the
    // text would not parse back. The second entry is a directory, which has no old hash.
    m.removals = {ManifestRemoval{"old/gone & \"quoted\".dat", false, MirelCL::ComputeSha256("g", 1), 4, true},
                  ManifestRemoval{"old", true, std::nullopt, 0, true}};
    return m;
}

void ExpectSame(const Manifest& a, const Manifest& b) {
    EXPECT_EQ(a.product, b.product);
    EXPECT_EQ(a.makes, b.makes);
    EXPECT_EQ(a.appliesTo, b.appliesTo);
    EXPECT_EQ(a.check, b.check);
    EXPECT_EQ(a.createdDirectories, b.createdDirectories);
    // Stops here on a size mismatch, because the loop below indexes b with a's count. ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.files.size(), b.files.size());
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].path, b.files[i].path);
        EXPECT_EQ(a.files[i].size, b.files[i].size);
        EXPECT_EQ(a.files[i].sha256, b.files[i].sha256);
        EXPECT_EQ(a.files[i].oldSha256, b.files[i].oldSha256);
        EXPECT_EQ(a.files[i].oldSize, b.files[i].oldSize);
        EXPECT_EQ(a.files[i].checked, b.files[i].checked);
        EXPECT_EQ(a.files[i].delta, b.files[i].delta);
    }
    ASSERT_EQ(a.removals.size(), b.removals.size());
    for (std::size_t i = 0; i < a.removals.size(); ++i) {
        EXPECT_EQ(a.removals[i].path, b.removals[i].path);
        EXPECT_EQ(a.removals[i].directory, b.removals[i].directory);
        EXPECT_EQ(a.removals[i].oldSha256, b.removals[i].oldSha256);
    }
}

TEST(Manifest, WrittenTextReadsBackTheSame) {
    const Manifest m = Sample();
    const std::string text = WriteManifest(m);
    ASSERT_FALSE(text.empty());
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // the declaration and its CRLF must come first.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", 0), 0u) << text;
    Manifest back;
    std::string error;
    ASSERT_TRUE(ReadManifest(text.data(), text.size(), &back, &error)) << error << "\n" << text;
    ExpectSame(m, back);
    // Writing the read copy again must give identical bytes, which also catches a loss in written
    // data that ExpectSame does not compare.
    EXPECT_EQ(WriteManifest(back), text);
    // Must be an ASSERT, since the next line dereferences the result; FindFile gives null for a
    // path that is not listed, as the "nope" lookup shows.
    ASSERT_NE(back.FindFile("config.ini"), nullptr);
    EXPECT_FALSE(back.FindFile("config.ini")->checked);
    EXPECT_EQ(back.FindFile("ムービー/end/op.mpg")->size, 5000000000ull);
    EXPECT_EQ(back.FindFile("nope"), nullptr);

    // The second round covers the other check mode and an empty appliesTo. It reads into the same
    // back object, so the reader has to replace old contents: the two versions left from the first
    // read would otherwise fail the comparison.
    Manifest lenient = m;
    lenient.check = ManifestCheck::Version;
    lenient.appliesTo.clear();
    const std::string lenientText = WriteManifest(lenient);
    ASSERT_TRUE(ReadManifest(lenientText.data(), lenientText.size(), &back, &error)) << error;
    ExpectSame(lenient, back);
}

TEST(Manifest, RefusesWhatItCannotTrust) {
    // 64 hex digits are the right length for a SHA-256 (32 bytes), so in the cases that use it the
    // hash is not what is wrong.
    const std::string hash(64, 'a');
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // Most entries bend one detail of a minimal manifest with format 1 and makes 1. Paths must be
    // unique across element kinds and regardless of ASCII letter case: "Data/A.txt" and
    // "data/a.TXT" collide, and so do a remove and a remove-directory of "a".
    const Case cases[] = {
        {"empty", ""},
        {"not a manifest", head + "<setup/>"},
        {"two roots", head + "<manifest format=\"1\" makes=\"1\"/><manifest format=\"1\" makes=\"1\"/>"},
        {"newer format", head + "<manifest format=\"2\" makes=\"1\"/>"},
        {"no version made", head + "<manifest format=\"1\"/>"},
        {"unknown check", head + "<manifest check=\"maybe\" format=\"1\" makes=\"1\"/>"},
        {"unknown element", head + "<manifest format=\"1\" makes=\"1\"><delete path=\"a\"/></manifest>"},
        {"unknown attribute",
         head + "<manifest format=\"1\" makes=\"1\"><file path=\"a\" sha256=\"" + hash + "\" size=\"1\" x=\"1\"/></manifest>"},
        {"short hash", head + "<manifest format=\"1\" makes=\"1\"><file path=\"a\" sha256=\"abc\" size=\"1\"/></manifest>"},
        {"size not a number",
         head + "<manifest format=\"1\" makes=\"1\"><file path=\"a\" sha256=\"" + hash + "\" size=\"-1\"/></manifest>"},
        {"old hash without old size",
         head + "<manifest format=\"1\" makes=\"1\"><file old-sha256=\"" + hash + "\" path=\"a\" sha256=\"" + hash +
             "\" size=\"1\"/></manifest>"},
        {"path leaves the folder", head + "<manifest format=\"1\" makes=\"1\"><remove path=\"../x\"/></manifest>"},
        {"absolute path", head + "<manifest format=\"1\" makes=\"1\"><remove path=\"/etc/x\"/></manifest>"},
        {"backslash path", head + "<manifest format=\"1\" makes=\"1\"><remove path=\"a\\..\\x\"/></manifest>"},
        {"drive path", head + "<manifest format=\"1\" makes=\"1\"><remove path=\"C:x\"/></manifest>"},
        {"path twice",
         head + "<manifest format=\"1\" makes=\"1\"><remove path=\"a\"/><remove-directory path=\"a\"/></manifest>"},
        {"path twice in other letter case",
         head + "<manifest format=\"1\" makes=\"1\"><remove path=\"Data/A.txt\"/><remove path=\"data/a.TXT\"/></manifest>"},
        {"delta without the old content",
         head + "<manifest format=\"1\" makes=\"1\"><file delta=\"yes\" path=\"a\" sha256=\"" + hash + "\" size=\"1\"/></manifest>"},
        {"syntax error", head + "<manifest format=\"1\" makes=\"1\"><remove path=\"a\"></manifest>"},
    };
    for (const Case& c : cases) {
        // A fresh error string for each case, so that a reason left by an earlier case cannot
        // satisfy the check below. Only its presence is tested, not its wording.
        Manifest m;
        std::string error;
        EXPECT_FALSE(ReadManifest(c.text.data(), c.text.size(), &m, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

}  // namespace
