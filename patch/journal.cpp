// The journal of a patch transaction: its text, and its durable replacement.
#include "patch/journal.h"

#include <cstdio>
#include <initializer_list>

#include "codecs/crc32.h"
#include "patch/disk.h"
#include "platform/file_system.h"

namespace patch {

namespace {

// Turns a Journal into checksummed lines of text and back, and keeps that text on disk.
// FormatJournal and ParseJournal share the word tables StateWord and KindWord, so the word written
// is the word looked up when reading. WriteJournal puts the text under the temporary name and then
// renames it; ReadJournal looks at what stands at the path before it loads and parses it. The
// order of the lines is fixed in both the writer and the parser and has to change in both
// together.
constexpr char kMagic[] = "vermore-journal 1";

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// Takes lowercase digits only, as Hex writes them. Empty text is valid and gives no bytes, which
// is how the install directory itself is stored. After a bad digit the output keeps the bytes
// decoded so far.
bool Unhex(const std::string& text, std::string* bytes) {
    if (text.size() % 2) return false;
    bytes->clear();
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        *bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string Hex32(std::uint32_t value) {
    // Eight digits and the closing null.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

bool ParseHex32(const std::string& text, std::uint32_t* value) {
    std::string bytes;
    if (text.size() != 8 || !Unhex(text, &bytes)) return false;
    *value = 0;
    // The first byte is the highest: 0000012c passes through 0x01 and then 1 * 256 + 44, which is
    // 300.
    for (unsigned char c : bytes) *value = (*value << 8) | c;
    return true;
}

const char* StateWord(JournalState state) {
    switch (state) {
    case JournalState::Prepared: return "prepared";
    case JournalState::Commit: return "commit";
    case JournalState::RollBack: return "rollback";
    }
    return "";
}

const char* KindWord(OpKind kind) {
    switch (kind) {
    case OpKind::Directory: return "dir";
    case OpKind::Create: return "create";
    case OpKind::Replace: return "replace";
    case OpKind::Remove: return "remove";
    case OpKind::RemoveDirectory: return "rmdir";
    }
    return "";
}

// The value among `values` whose word is `word`.
template <class Value>
bool FromWord(const std::string& word, std::initializer_list<Value> values, const char* (*wordOf)(Value),
              Value* value) {
    // Compares against the words the writer uses; without a match the output is left as it was.
    for (Value candidate : values) {
        if (word == wordOf(candidate)) {
            *value = candidate;
            return true;
        }
    }
    return false;
}

// The words of a line separated by single blanks.
std::vector<std::string> Words(const std::string& line) {
    // Starting with one empty word lets each blank open a new one, so two blanks in a row leave an
    // empty word between them. An op in the install directory relies on this: "op create  61"
    // gives op, create, an empty directory and 61, the four words ParseJournal asks for.
    std::vector<std::string> words(1);
    for (char c : line) {
        if (c == ' ') words.emplace_back();
        else words.back() += c;
    }
    return words;
}

// Token 0x1a, index 2 and ".new" give ~vmp0000001a-2.new. The names depend on the token and the
// index alone, so they can be worked out again from a journal read back.
std::string Numbered(const char* prefix, std::uint32_t token, std::uint32_t index, const char* suffix) {
    return prefix + Hex32(token) + "-" + std::to_string(index) + suffix;
}

}  // namespace

std::string StagedName(std::uint32_t token, std::uint32_t index) { return Numbered("~vmp", token, index, ".new"); }
std::string KeptName(std::uint32_t token, std::uint32_t index) { return Numbered("~vmp", token, index, ".old"); }

std::string FormatJournal(const Journal& journal) {
    std::string text = kMagic;
    text += "\nstate ";
    text += StateWord(journal.state);
    text += "\ntoken " + Hex32(journal.token);
    text += "\nversion " + Hex(journal.version) + "\n";
    for (const JournalOp& op : journal.ops) {
        text += "op ";
        text += KindWord(op.kind);
        text += " " + Hex(op.directory) + " " + Hex(op.name) + "\n";
    }
    // The checksum is computed before the end line is appended, so it covers everything up to and
    // including the newline of the line before.
    text += "end " + Hex32(MirelCL::ComputeCRC32(text.data(), text.size())) + "\n";
    return text;
}

Status ParseJournal(const std::string& text, Journal* journal) {
    const Status malformed(StatusCode::Malformed);
    *journal = Journal{};
    // Searching from the back finds the closing line, and the match must stand at the start of a
    // line. The hexadecimal fields cannot contain this word, since n is not a digit.
    const std::size_t endLine = text.rfind("end ");
    if (endLine == std::string::npos || (endLine != 0 && text[endLine - 1] != '\n')) return malformed;
    std::uint32_t crc = 0;
    // "end ", eight digits and a newline make 13 bytes, so anything after the closing line is
    // refused. The size is tested first, which keeps the substr within the text.
    if (text.size() != endLine + 13 || text.back() != '\n' || !ParseHex32(text.substr(endLine + 4, 8), &crc) ||
        crc != MirelCL::ComputeCRC32(text.data(), endLine))
        return malformed;

    std::vector<std::string> lines;
    std::size_t from = 0;
    // The byte before endLine is a newline, so each find succeeds and from ends exactly on
    // endLine. When endLine is 0 there are no lines, and the count below rejects the text.
    while (from < endLine) {
        const std::size_t to = text.find('\n', from);
        lines.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    if (lines.size() < 4 || lines[0] != kMagic) return malformed;
    const auto state = Words(lines[1]), token = Words(lines[2]), version = Words(lines[3]);
    // Values are stored straight into the caller's journal, so after Malformed it may be partly
    // filled.
    if (state.size() != 2 || state[0] != "state" || token.size() != 2 || token[0] != "token" ||
        !ParseHex32(token[1], &journal->token) || version.size() != 2 || version[0] != "version" ||
        !Unhex(version[1], &journal->version))
        return malformed;
    if (!FromWord(state[1], {JournalState::Prepared, JournalState::Commit, JournalState::RollBack}, StateWord,
                  &journal->state))
        return malformed;
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const auto words = Words(lines[i]);
        JournalOp op;
        if (words.size() != 4 || words[0] != "op" || !Unhex(words[2], &op.directory) || !Unhex(words[3], &op.name))
            return malformed;
        if (!FromWord(words[1], {OpKind::Directory, OpKind::Create, OpKind::Replace, OpKind::Remove, OpKind::RemoveDirectory}, KindWord, &op.kind))
            return malformed;
        // The position in this list is the index that StagedName and KeptName take, so the order
        // of the lines has to be kept.
        journal->ops.push_back(std::move(op));
    }
    return {};
}

Status WriteJournal(const std::string& installDirectory, const Journal& journal) {
    const std::string temporary = installDirectory + kJournalTemporaryName;
    (void)plat::FileDelete(temporary.c_str());  // one left by an earlier stop
    // WriteNewFile refuses a name that exists, so without the delete above a leftover temporary
    // file would make this fail.
    if (Status written = WriteNewFile(temporary, FormatJournal(journal)); !written.Ok()) return written;
    // The new text is durable before it takes the journal's name, and the
    // rename is durable before anything relies on it.
    if (!plat::FlushFileSystem(installDirectory.c_str())) return LastFileStatus(StatusCode::WriteError);
    if (!plat::PathRename(temporary.c_str(), (installDirectory + kJournalName).c_str())) {
        // The reason is fetched first, because the delete may replace the last error.
        Status status = LastFileStatus(StatusCode::WriteError);
        (void)plat::FileDelete(temporary.c_str());
        return status;
    }
    // A failure here comes after the rename, so the new journal may already be in place although
    // an error is returned.
    if (!plat::FlushFileSystem(installDirectory.c_str())) return LastFileStatus(StatusCode::WriteError);
    return {};
}

Status ReadJournal(const std::string& installDirectory, Journal* journal) {
    const std::string path = installDirectory + kJournalName;
    plat::PathInfo info;
    if (!plat::PathGetInfo(path.c_str(), &info)) return LastFileStatus(StatusCode::ReadError);
    // An absent path is a successful query with the kind Missing, which keeps "no journal" apart
    // from a query that failed. Anything else that is not a plain file, such as a directory, is
    // refused without being opened.
    if (info.kind == plat::PathKind::Missing) return {StatusCode::NotFound};
    if (info.kind != plat::PathKind::File) return {StatusCode::LinkRefused};
    std::string text;
    if (Status read = ReadWholeFile(path, &text); !read.Ok()) return read;
    return ParseJournal(text, journal);
}

Status RemoveJournal(const std::string& installDirectory) {
    (void)plat::FileDelete((installDirectory + kJournalTemporaryName).c_str());
    // A journal that is already gone counts as removed, so the call can be repeated after a stop.
    if (!plat::FileDelete((installDirectory + kJournalName).c_str()) &&
        plat::FileGetLastError() != plat::kFileErrorFileNotFound)
        return LastFileStatus(StatusCode::WriteError);
    if (!plat::FlushFileSystem(installDirectory.c_str())) return LastFileStatus(StatusCode::WriteError);
    return {};
}

}  // namespace patch
