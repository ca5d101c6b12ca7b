// The uninstall log: finding the directory node, adding files without
// duplicates, and writing the log back whole or not at all.
#include "app/uninstall_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/encoding/text_encoding.h"
#include "foundation/streambuffer/stream_buffer.h"

namespace {

// A file object over a byte vector. The first Write of more than
// `shortWriteAt` bytes moves only that many (as a full disk would); every
// later Write goes through.
class LogFile : public KRTFileObject {
public:
    explicit LogFile(std::string bytes, std::uint32_t shortWriteAt = 0xFFFFFFFFu)
        : bytes_(std::move(bytes)), shortWriteAt_(shortWriteAt) {}

    KRTFileObject* Duplicate() override { return nullptr; }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(bytes_.size()) - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        ++writes_;
        std::uint32_t n = count;
        if (count > shortWriteAt_) {
            n = shortWriteAt_;
            shortWriteAt_ = 0xFFFFFFFFu;
        }
        if (bytes_.size() < position_ + n) bytes_.resize(position_ + n);
        std::memcpy(bytes_.data() + position_, buffer, n);
        position_ += n;
        return n;
    }
    std::uint32_t GetLength() override { return static_cast<std::uint32_t>(bytes_.size()); }
    std::uint32_t Seek(std::int32_t distance, int origin) override {
        std::int64_t base = origin == FromBegin ? 0 : origin == FromCurrent ? position_ : bytes_.size();
        position_ = static_cast<std::uint32_t>(base + distance);
        return position_;
    }
    std::uint32_t GetPosition() override { return position_; }
    KRTError SetEndOfFile() override {
        bytes_.resize(position_);
        return krtErrorSuccess;
    }

    const std::string& Bytes() const { return bytes_; }
    int Writes() const { return writes_; }

private:
    std::string bytes_;
    std::uint32_t position_ = 0;
    std::uint32_t shortWriteAt_;
    int writes_ = 0;
};

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// An installer's log: the install directory and a nested one.
const std::string kInstallerLog = std::string(kDeclaration) +
                                  "<setup>\r\n"
                                  "\t<directory path=\"C:\\Games\\X\">\r\n"
                                  "\t\t<file path=\"game.exe\"/>\r\n"
                                  "\t\t<directory path=\"data\">\r\n"
                                  "\t\t\t<file path=\"a.dat\"/>\r\n"
                                  "\t\t</directory>\r\n"
                                  "\t</directory>\r\n"
                                  "</setup>\r\n";

// Loads `text` as the log of `directory`; the file stays owned by the log.
LogFile* Load(UninstallLog& log, const std::string& text, const char* directory, std::uint32_t shortWriteAt = ~0u) {
    auto file = std::make_unique<LogFile>(text, shortWriteAt);
    LogFile* raw = file.get();
    LoadUninstallLog(log, std::move(file), EString(directory));
    return raw;
}

std::string PathOf(EDescription* node) {
    if (!node) return "<none>";
    EWideString path = node->GetAttribute(u"path");
    EString text(path.GetText() ? path.GetText() : u"");
    return text.GetText() ? text.GetText() : "";
}

TEST(UninstallLog, FindsTheDirectoryNodeOfALevel) {
    struct Case {
        const char* directory;
        const char* found;  // the "path" of the node found
    } cases[] = {
        {"C:\\Games\\X\\", "C:\\Games\\X"},
        {"C:\\GAMES\\x\\", "C:\\Games\\X"},  // letters folded, trailing backslash dropped
        {"C:\\Games\\X", "C:\\Games\\X"},
        {"C:\\Games\\X\\data\\", "data"},
        {"c:\\games\\x\\DATA\\", "data"},
        {"C:\\Games\\Xdata\\", "data"},  // a prefix needs no backslash after it
        {"C:\\Games\\Y\\", "<none>"},
        {"C:\\Games\\X\\data\\sub\\", "<none>"},
    };
    for (const Case& c : cases) {
        UninstallLog log;
        Load(log, kInstallerLog, c.directory);
        EXPECT_TRUE(log.loaded);
        EXPECT_EQ(PathOf(log.directoryNode), c.found) << c.directory;
    }
}

TEST(UninstallLog, DirectoryWithoutPathMatchesEveryPrefix) {
    UninstallLog log;
    Load(log, std::string(kDeclaration) + "<setup><directory><directory path=\"D:\\g\"/></directory><directory path=\"D:\\g\" id=\"2\"/></setup>",
         "D:\\G\\");
    ASSERT_NE(log.directoryNode, nullptr);
    // The search continues inside the path-less element and hits there first.
    EXPECT_EQ(log.directoryNode->GetAttribute(u"id").GetLength(), 0u);
    EXPECT_EQ(FindSetupDirectory(log.document, u"D:\\g"), log.directoryNode);
    EDescription none;
    EXPECT_EQ(FindSetupDirectory(none, u"D:\\g"), nullptr);
}

TEST(UninstallLog, AddsEachFileOnceAndWritesTheLogBack) {
    UninstallLog log;
    LogFile* file = Load(log, kInstallerLog, "C:\\games\\x\\");
    ASSERT_TRUE(log.complete);
    // "ゲーム.dat" in Shift-JIS; "GAME.EXE" is listed already as "game.exe".
    for (const char* name : {"GAME.EXE", "new.bin", "\x83\x51\x81\x5B\x83\x80.dat", "NEW.bin"}) {
        EXPECT_EQ(AddFileEntry(log, name), krtErrorSuccess);
    }
    EXPECT_EQ(SaveUninstallLog(log), krtErrorSuccess);
    const std::string expected = std::string(kDeclaration) +
                                 "<setup>\r\n"
                                 "\t<directory path=\"C:\\Games\\X\">\r\n"
                                 "\t\t<file path=\"game.exe\"/>\r\n"
                                 "\t\t<directory path=\"data\">\r\n"
                                 "\t\t\t<file path=\"a.dat\"/>\r\n"
                                 "\t\t</directory>\r\n"
                                 "\t\t<file path=\"new.bin\"/>\r\n"
                                 "\t\t<file path=\"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.dat\"/>\r\n"
                                 "\t</directory>\r\n"
                                 "</setup>\r\n";
    EXPECT_EQ(file->Bytes(), expected);

    // A second run over the rewritten log adds nothing.
    UninstallLog again;
    LogFile* second = Load(again, expected, "C:\\Games\\X\\");
    for (const char* name : {"new.bin", "\x83\x51\x81\x5B\x83\x80.DAT", "Game.exe"}) {
        EXPECT_EQ(AddFileEntry(again, name), krtErrorSuccess);
    }
    EXPECT_EQ(SaveUninstallLog(again), krtErrorSuccess);
    EXPECT_EQ(second->Bytes(), expected);
}

TEST(UninstallLog, LogsWithoutADirectoryNodeAreRewrittenWithoutNewEntries) {
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"", kDeclaration},  // an empty log: the declaration alone
        {std::string(kDeclaration) + "<setup>\r\n<directory path=\"E:\\other\"/></setup>",
         std::string(kDeclaration) + "<setup>\r\n\t<directory path=\"E:\\other\"/>\r\n</setup>\r\n"},
    };
    for (const Case& c : cases) {
        UninstallLog log;
        LogFile* file = Load(log, c.text, "C:\\Games\\X\\");
        EXPECT_EQ(log.directoryNode, nullptr);
        EXPECT_EQ(AddFileEntry(log, "a.txt"), krtErrorSuccess);
        EXPECT_EQ(SaveUninstallLog(log), krtErrorSuccess);
        EXPECT_EQ(file->Bytes(), c.written) << c.text;
    }
}

TEST(UninstallLog, ALogReadOnlyInPartIsLeftByteForByte) {
    // The stray end tag ends the parse early: what follows would be lost.
    const std::string partial = std::string(kDeclaration) +
                                "<setup>\r\n\t<directory path=\"C:\\Games\\X\">\r\n\t\t</oops>\r\n"
                                "\t\t<file path=\"keep.me\"/>\r\n\t</directory>\r\n</setup>\r\n";
    UninstallLog log;
    LogFile* file = Load(log, partial, "C:\\Games\\X\\");
    EXPECT_TRUE(log.loaded);
    EXPECT_FALSE(log.complete);
    EXPECT_EQ(AddFileEntry(log, "new.bin"), krtErrorSuccess);
    EXPECT_EQ(SaveUninstallLog(log), krtErrorSuccess);
    EXPECT_EQ(file->Bytes(), partial);
    EXPECT_EQ(file->Writes(), 0);
}

// The "path" values of the "file" children of `directory`'s node, in UTF-8,
// as a fresh load of `text` finds them; "<none>" without a node.
std::vector<std::string> ListedFiles(const std::string& text, const char* directory, bool* complete) {
    UninstallLog log;
    Load(log, text, directory);
    *complete = log.complete;
    if (!log.directoryNode) return {"<none>"};
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < log.directoryNode->GetChildCount(); ++i) {
        EDescription* child = log.directoryNode->GetChild(i);
        if (child->GetTag() != u"file") continue;
        EString utf8;
        EXPECT_EQ(krtEncodeText(utf8, child->GetAttribute(u"path"), krtEncodingUtf8), krtErrorSuccess);
        paths.emplace_back(utf8.GetText() ? utf8.GetText() : "");
    }
    return paths;
}

// Hostile and unusual logs. Each is either left byte for byte (what the
// reader would make of it is not what its bytes say) or rewritten with
// every listed path as the bytes spell it, plus the new file, and the
// rewritten log is again one that a later run may rewrite.
TEST(UninstallLog, ALogIsRewrittenOnlyWhenReadWithoutLoss) {
    const std::string d = kDeclaration;
    auto log = [](const std::string& head, const std::string& files) {
        return head + "<setup>\r\n\t<directory path=\"C:\\Games\\X\">\r\n" + files + "\t</directory>\r\n</setup>\r\n";
    };
    auto file = [](const std::string& path) { return "\t\t<file path=\"" + path + "\"/>\r\n"; };
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> listed;  // empty: left byte for byte
    };
    const Case cases[] = {
        // Read in the older dialect: backslashes are escapes there.
        {"a byte-order mark before the declaration", "\xEF\xBB\xBF" + log(d, file("a.txt")), {}},
        {"no declaration, '\\t' in a path",
         "<setup><directory path=\"C:\\tmp\\game\"><file path=\"a.txt\"/></directory></setup>", {}},
        {"no declaration, '\\x' without digits",
         "<setup><directory path=\"C:\\Games\\xyz\\new\"><file path=\"a.txt\"/></directory></setup>", {}},
        {"no declaration, '\\a' read as a bell", log("", file("C:\\apps\\a.txt")), {}},
        // Broken markup.
        {"cut in the middle of a tag", d + "<setup>\r\n\t<directory path=\"C:\\Games\\X\">\r\n\t\t<file p", {}},
        {"an unclosed comment", log(d, file("a.txt") + "\t\t<!-- note\r\n"), {}},
        {"a stray end tag", log(d, "\t\t</oops>\r\n" + file("a.txt")), {}},
        {"an end tag in another case", d + "<setup><directory path=\"C:\\Games\\X\"></DIRECTORY></setup>", {}},
        {"a bare value", log(d, "\t\t<file path=a.txt/>\r\n"), {}},
        {"a name given twice", log(d, "\t\t<file path=\"a.txt\" path=\"b.txt\"/>\r\n"), {}},
        {"a NUL in a value", log(d, file(std::string("a\0b.txt", 7))), {}},
        {"a DOCTYPE", d + "<!DOCTYPE setup>\r\n" + log("", file("a.txt")), {}},
        {"an unknown entity", log(d, file("a&b;.txt")), {}},
        {"&nbsp;", log(d, file("a&nbsp;b.txt")), {}},
        // Encodings.
        {"invalid UTF-8", log(d, file("a\xE3.txt") + file("b.txt")), {}},
        {"undeclared Shift-JIS", log("<?xml version=\"1.0\"?>\r\n", file("\x83\x51\x81\x5B\x83\x80.dat")), {}},
        {"an unknown encoding name", log("<?xml version=\"1.0\" encoding=\"x-unknown\"?>\r\n", file("a.txt")), {}},
        {"ISO-8859-1 control bytes", log("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n", file("\x93q\x94.txt")),
         {}},
        // Read without loss: rewritten.
        {"&apos;", log(d, file("it&apos;s.txt")), {"it's.txt", "new.bin"}},
        {"&#x41;BC.txt", log(d, file("&#x41;BC.txt")), {"ABC.txt", "new.bin"}},
        {"a character beyond U+FFFF, raw", log(d, file("\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6.txt")),
         {"\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6.txt", "new.bin"}},
        {"a character beyond U+FFFF, referenced", log(d, file("&#134071;\xE9\x87\x8E\xE5\xAE\xB6.txt")),
         {"\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6.txt", "new.bin"}},
        {"declared ISO-8859-1", log("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n", file("caf\xE9.txt")),
         {"caf\xC3\xA9.txt", "new.bin"}},
        {"declared Shift-JIS",
         log("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n", file("\x83\x51\x81\x5B\x83\x80.dat")),
         {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.dat", "new.bin"}},
        {"references and a comment", log(d, file("a&amp;b &lt;c&gt;.txt") + "\t\t<!-- kept -->\r\n"),
         {"a&b <c>.txt", "new.bin"}},
        {"another layout: LF only, no indentation, attributes on their own lines, single quotes",
         "<?xml version='1.0' encoding='utf-8'?>\n<setup>\n<directory\n path='C:\\Games\\X'\n>\n<file\n"
         " path=\"a.txt\" />\n<file path='it\"s b.txt'/>\n</directory>\n</setup>\n",
         {"a.txt", "it\"s b.txt", "new.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UninstallLog uninstallLog;
        LogFile* logFile = Load(uninstallLog, c.text, "C:\\Games\\X\\");
        ASSERT_TRUE(uninstallLog.loaded);
        EXPECT_EQ(uninstallLog.complete, !c.listed.empty());
        EXPECT_EQ(AddFileEntry(uninstallLog, "new.bin"), krtErrorSuccess);
        EXPECT_EQ(SaveUninstallLog(uninstallLog), krtErrorSuccess);
        if (c.listed.empty()) {
            EXPECT_EQ(logFile->Bytes(), c.text);
            EXPECT_EQ(logFile->Writes(), 0);
            continue;
        }
        bool complete = false;
        EXPECT_EQ(ListedFiles(logFile->Bytes(), "C:\\Games\\X\\", &complete), c.listed);
        EXPECT_TRUE(complete);
    }
}

TEST(UninstallLog, AShortWritePutsTheOldTextBack) {
    // Cut at the first byte, inside the text and just before its end: the
    // file ends up holding the installer's bytes, never a mixture.
    for (std::uint32_t cut : {0u, 40u, 180u, 240u}) {
        UninstallLog log;
        LogFile* file = Load(log, kInstallerLog, "C:\\Games\\X\\", cut);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(AddFileEntry(log, ("file" + std::to_string(i) + ".bin").c_str()), krtErrorSuccess);
        }
        EXPECT_EQ(SaveUninstallLog(log), krtErrorFailed) << cut;
        EXPECT_EQ(file->Bytes(), kInstallerLog) << cut;
    }
}

TEST(UninstallLog, TheNewTextGoesOutInOneWrite) {
    UninstallLog log;
    LogFile* file = Load(log, kInstallerLog, "C:\\Games\\X\\");
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(AddFileEntry(log, ("f" + std::to_string(i)).c_str()), krtErrorSuccess);
    }
    EXPECT_EQ(SaveUninstallLog(log), krtErrorSuccess);
    EXPECT_EQ(file->Writes(), 1);
    EXPECT_NE(file->Bytes().find("<file path=\"f99\"/>\r\n\t</directory>"), std::string::npos);
}

// A long directory: the index is built once over every listed file and
// grows past its first room while new files are added; each name is listed
// once in any letter case, whether the installer or this patch listed it
// first, and the new files follow in the order they came.
TEST(UninstallLog, ALongDirectoryListsEachNameOnce) {
    auto name = [](const char* stem, int i) { return std::string(stem) + std::to_string(i) + ".dat"; };
    std::string files;
    for (int i = 0; i < 3000; ++i) files += "\t\t<file path=\"" + name("Old", i) + "\"/>\r\n";
    files += "\t\t<file path=\"" + name("Old", 7) + "\"/>\r\n";  // the installer listed one twice
    const auto log = [&](const std::string& added) {
        return std::string(kDeclaration) + "<setup>\r\n\t<directory path=\"C:\\Games\\X\">\r\n" + files + added +
               "\t</directory>\r\n</setup>\r\n";
    };
    UninstallLog uninstallLog;
    LogFile* file = Load(uninstallLog, log(""), "C:\\Games\\X\\");
    ASSERT_TRUE(uninstallLog.complete);
    std::string added;
    for (int i = 0; i < 6000; ++i) {
        EXPECT_EQ(AddFileEntry(uninstallLog, name("NEW", i).c_str()), krtErrorSuccess);
        EXPECT_EQ(AddFileEntry(uninstallLog, name("old", i % 3000).c_str()), krtErrorSuccess);  // listed: another case
        EXPECT_EQ(AddFileEntry(uninstallLog, name("new", i).c_str()), krtErrorSuccess);         // just added
        added += "\t\t<file path=\"" + name("NEW", i) + "\"/>\r\n";
    }
    EXPECT_EQ(uninstallLog.files.Count(), 9000u);
    EXPECT_EQ(SaveUninstallLog(uninstallLog), krtErrorSuccess);
    EXPECT_EQ(file->Bytes(), log(added));
}

TEST(UninstallLog, NoLogFileMeansNothingIsLoaded) {
    UninstallLog log;
    LoadUninstallLog(log, EString("/nonexistent-directory-of-the-test\\"));
    EXPECT_FALSE(log.loaded);
    EXPECT_EQ(AddFileEntry(log, "a.txt"), krtErrorSuccess);
    EXPECT_EQ(SaveUninstallLog(log), krtErrorSuccess);
}

}  // namespace
