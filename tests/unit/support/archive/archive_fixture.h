// Fixtures for the archive tests: little-endian byte builders for hand-made
// containers and listings, a tree description that is written through the
// archive's own write side, and helpers to open the result again.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/memory_file.h"

namespace archive_test {

using Bytes = std::vector<std::uint8_t>;

inline void PutU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void PutU64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
inline std::uint64_t GetU64(const Bytes& in, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | in[at + i];
    return value;
}

// A record: 8-byte id, 64-bit length (the body's unless given), body.
inline Bytes Record(const char* id, const Bytes& body, std::uint64_t length = ~std::uint64_t{0} - 1) {
    Bytes out(id, id + 8);
    PutU64(out, length == ~std::uint64_t{0} - 1 ? body.size() : length);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A 64-byte container header with the archive's file id, followed by `body`.
inline Bytes Container(const Bytes& body) {
    NVCFileHeader header;
    NVCFile::InitFileHeader(&header, nvcFileArchive, nullptr);
    std::memset(header.rootId, 0, sizeof header.rootId);
    header.rootLength = body.size();
    Bytes out(sizeof header + body.size());
    std::memcpy(out.data(), &header, sizeof header);
    std::copy(body.begin(), body.end(), out.begin() + sizeof header);
    return out;
}

// One stored entry record of a listing, field by field.
struct StoredEntry {
    std::string name;  // stored bytes, NUL appended
    std::uint32_t attribute = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint32_t encodeType = 0;
    Bytes extra;
};

inline Bytes Listing(const std::vector<StoredEntry>& entries) {
    Bytes body;
    PutU32(body, static_cast<std::uint32_t>(entries.size()));
    for (const StoredEntry& e : entries) {
        PutU64(body, e.size);
        PutU32(body, e.attribute);
        PutU32(body, e.encodeType);
        PutU64(body, e.offset);
        PutU64(body, 0x07E8010203040506ull);  // time stamp
        PutU32(body, static_cast<std::uint32_t>(e.extra.size()));
        body.insert(body.end(), e.extra.begin(), e.extra.end());
        PutU32(body, static_cast<std::uint32_t>(e.name.size() + 1));
        PutText(body, e.name);
        body.push_back(0);
    }
    return Record("DirEntry", body);
}

// A memory file holding `bytes`, positioned at 0. A created memory file has
// OpenCreate set; containers opened over it without a header still read.
inline bool Load(EMemoryFile& file, const Bytes& bytes) {
    if (file.Create(static_cast<std::uint32_t>(bytes.size())) != krtErrorSuccess) return false;
    if (!bytes.empty() && file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != bytes.size())
        return false;
    file.Seek(0, FromBegin);
    return true;
}

inline Bytes Contents(EMemoryFile& file) {
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// ---------------------------------------------------------------------------
// Trees written through the archive's write side

struct Node {
    std::string name;  // Shift-JIS
    bool directory = false;
    std::string data;  // file content
    std::vector<Node> children;
    std::uint32_t encodeType = archiveEncodeRaw;
    std::uint64_t size = 0;     // listed size (raw files get theirs when written)
    bool write = true;          // false: listed only, its record never written
    const char* password = nullptr;  // given to OpenFile when the entry is written
};

inline Node File(const std::string& name, const std::string& data) {
    Node node;
    node.name = name;
    node.data = data;
    return node;
}
inline Node Dir(const std::string& name, std::vector<Node> children) {
    Node node;
    node.name = name;
    node.directory = true;
    node.children = std::move(children);
    return node;
}

inline bool MakeList(const std::vector<Node>& nodes, ArchiveEntryList& list) {
    for (const Node& node : nodes) {
        ArchiveEntryInfo info;
        info.attribute = node.directory ? std::uint32_t{attrDirectory} : 0u;
        info.encodeType = node.encodeType;
        info.size = node.size;
        if (!info.SetName(node.name.c_str(), static_cast<std::uint32_t>(node.name.size()))) return false;
        if (list.Merge(info) != krtErrorSuccess) return false;
    }
    return true;
}

inline bool WriteLevel(ORVASArchive& archive, const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
        if (!node.write) continue;
        if (node.directory) {
            ArchiveEntryList list;
            if (!MakeList(node.children, list)) return false;
            if (archive.DescendDirectory(node.name.c_str(), &list) != krtErrorSuccess) return false;
            if (!WriteLevel(archive, node.children)) return false;
            if (archive.AscendDirectory() != krtErrorSuccess) return false;
        } else {
            if (archive.OpenFile(node.name.c_str(), node.password, 1) != krtErrorSuccess) return false;
            const std::uint32_t size = static_cast<std::uint32_t>(node.data.size());
            if (archive.Write(node.data.data(), size) != size) return false;
            if (archive.CloseFile() != krtErrorSuccess) return false;
        }
    }
    return true;
}

// Writes the tree `root` as a new archive into `file` (created empty first),
// its ORVAS entries at compression `level`.
inline bool WriteArchive(EMemoryFile& file, const std::vector<Node>& root, int level = 0) {
    if (file.Create(0) != krtErrorSuccess) return false;
    ArchiveEntryList list;
    if (!MakeList(root, list)) return false;
    ORVASArchive archive;
    archive.SetCompressionLevel(level);
    if (archive.Open(&file, &list) != krtErrorSuccess) return false;
    if (!WriteLevel(archive, root)) return false;
    archive.Close();
    file.Seek(0, FromBegin);
    return true;
}

// The names of the current directory's entries, in listing order.
inline std::vector<std::string> ListNames(ORVASArchive& archive) {
    std::vector<std::string> names;
    ArchiveEntryList list;
    if (archive.GetFileEntries(list) != krtErrorSuccess) return {"<failed>"};
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        const char* text = list.GetItem(i)->GetText();
        names.push_back(text ? text : "");
    }
    return names;
}

// The whole content of entry `name` of the current directory, read in steps
// of `step` bytes; "<open failed>" when it does not open.
inline std::string ReadEntry(ORVASArchive& archive, const char* name, std::uint32_t step = 65536) {
    if (archive.OpenFile(name, nullptr, 1) != krtErrorSuccess) return "<open failed>";
    std::string out;
    std::vector<char> buffer(step);
    for (;;) {
        const std::uint32_t got = archive.Read(buffer.data(), step);
        if (got == 0) break;
        out.append(buffer.data(), got);
    }
    if (archive.CloseFile() != 0) return "<check failed>";
    return out;
}

// `n` bytes of text that compresses (words, a few stray bytes), the same for
// the same seed.
inline std::string WordData(std::size_t n, std::uint32_t seed = 3) {
    static const char* words[] = {"entry ", "archive ", "of ", "the ", "patch ", "\n", "ヴェルモア "};
    std::string out;
    std::uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1664525u + 1013904223u;
        out += words[(x >> 24) % 7];
        if ((x & 0xF00) == 0) out.push_back(static_cast<char>(x >> 16));
    }
    out.resize(n);
    return out;
}

}  // namespace archive_test
