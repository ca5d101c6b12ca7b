// Building, listing, extracting and testing archives for the publisher's tool.
#include "tools/archive_tool.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/carried_archive.h"
#include "archive/tree_walk.h"
#include "codecs/delta_decoder.h"
#include "codecs/sha256.h"
#include "files/raw_file.h"
#include "foundation/encoding/text_encoding.h"
#include "foundation/status/status.h"
#include "foundation/string/string.h"
#include "platform/file.h"
#include "tools/archive_writer.h"
#include "tools/host.h"
#include "tools/manifest_builder.h"
#include "tools/progress.h"
#include "tools/reasons.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

// Lists, extracts, tests and builds archives for a host program that speaks UTF-8 paths, while the
// archive side takes Shift-JIS text. Reading goes through Walk, which visits entries depth first
// with the archive positioned in each entry's directory. Extraction and testing then take one of
// two routes. Either each entry is read during the walk, as deltas and digests need, or the walk
// fills a plan that ParallelDecoder runs afterwards, with ListingOrder putting the results back in
// order. ArchiveSource must be opened before its archive is read. Failures return false with their
// message in `error`.
constexpr std::uint32_t kChunk = 65536;

}  // namespace

// UTF-8 host text to Shift-JIS; false when some character has no Shift-JIS
// form (checked by converting back).
bool HostToAnsi(const std::string& utf8, EString* ansi) {
    // The text goes UTF-8 to UTF-16 to Shift-JIS, and `*ansi` is overwritten even when the result
    // is false, so a caller must look at the return value before using it.
    EWideString wide;
    if (krtDecodeText(wide, EString(utf8.c_str(), static_cast<int>(utf8.size())), 1) != krtErrorSuccess) return false;
    *ansi = EString(wide.GetText() ? wide.GetText() : u"");
    // Shift-JIS cannot hold every UTF-16 character, and one it lacks does not come back as itself.
    // Comparing the round trip with the first wide text therefore finds the loss, which would
    // otherwise name another file or give another password.
    EWideString back(ansi->GetText() ? ansi->GetText() : "");
    return back == wide;
}

// Goes through UTF-16 on the way to UTF-8. Text that cannot be encoded gives an empty string and
// not an error, so a caller that needs to tell the two apart cannot do it from the result.
std::string AnsiToHost(const char* ansi) {
    EWideString wide(ansi);
    EString utf8;
    if (krtEncodeText(utf8, wide, 1) != krtErrorSuccess || utf8.GetText() == nullptr) return std::string();
    return std::string(utf8.GetText(), utf8.GetLength());
}

namespace {

// Returns false in every case, so a failing path can set its message and leave in a single return
// statement.
bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

}  // namespace

// The password as the archive takes it: Shift-JIS text, or null for none.
bool AnsiPassword(const Password& password, EString* ansi, const char** text, std::string* error) {
    *text = nullptr;
    // No password and an empty password differ: the first leaves `*text` null, the second gives a
    // pointer to an empty string. `*text` otherwise points into `*ansi`, so the caller has to keep
    // that string alive and unchanged for as long as the key is in use.
    if (!password.given) return true;
    if (!HostToAnsi(password.text, ansi)) return Fail(error, "the password has no Shift-JIS form");
    *text = ansi->GetText() ? ansi->GetText() : "";
    return true;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The shared tree walk, with host paths: UTF-8, '/' between components.
// With a plan builder, every file the visit accepts becomes the plan's next
// entry.
class HostPathVisitor : public ArchiveTreeVisitor {
public:
    // The visit is held by reference, so the function object has to outlive the walk. `plan` may
    // be null, for walks that decode nothing afterwards.
    HostPathVisitor(const EntryVisitor& visit, DecodePlanBuilder* plan) : visit_(visit), plan_(plan) {}

    // The visit comes first and the plan is told only of what it accepted. A caller that appends
    // one record for each accepted file thus has its record number equal to the plan's entry
    // number.
    Status EnterDirectory(const ArchiveWalkItem& item) override {
        Status status = Visit(item);
        if (status.Ok() && plan_) plan_->EnterDirectory(item);
        return status;
    }
    Status VisitFile(const ArchiveWalkItem& item) override {
        Status status = Visit(item);
        if (status.Ok() && plan_) plan_->VisitFile(item);
        return status;
    }

    bool stopped = false;  // a visit returned false (and set the error itself)

private:
    // `item.depth` is the number of components above the item. After "data/img/x.png" the list
    // holds three names; an item "readme" at depth 1 cuts it to "data", giving "data/readme". A
    // file's name is pushed too, and the next item's resize drops it.
    Status Visit(const ArchiveWalkItem& item) {
        // The components above this one are those of the previous visits
        // at smaller depths.
        components_.resize(item.depth);
        std::string path;
        for (const std::string& component : components_) path += component + "/";
        std::string name = AnsiToHost(item.info.GetName());
        path += name;
        components_.push_back(name);
        if (visit_(item.info, path, name)) return {};
        stopped = true;
        // Any failing status ends the walk; `stopped` is what lets Walk tell this one from a
        // failure of the archive itself and leave the visit's message alone.
        return {StatusCode::Cancelled};
    }

    // The caller's function, not a copy of it.
    const EntryVisitor& visit_;
    DecodePlanBuilder* plan_;
    std::vector<std::string> components_;
};

// Calls `visit(info, path, name)` for every entry, depth first, with the
// archive positioned in the entry's directory.
bool Walk(ORVASArchive& archive, const EntryVisitor& visit, std::string* error, bool checkNames = true,
          DecodePlanBuilder* plan = nullptr) {
    // A false result has its message in `error` either from the visit or from the switch below,
    // never from both.
    HostPathVisitor visitor(visit, plan);
    ArchiveWalkOptions options;
    options.checkNames = checkNames;
    EString failedPath;
    const Status status = WalkArchiveTree(archive, visitor, options, &failedPath);
    if (status.Ok() || visitor.stopped) return status.Ok();
    std::string path = AnsiToHost(failedPath.GetText() ? failedPath.GetText() : "");
    // The separators are replaced after the conversion to UTF-8, not before. In Shift-JIS the byte
    // 0x5C is also the second byte of some two-byte characters, and replacing it there would break
    // them; in UTF-8 it is only ever a backslash.
    std::replace(path.begin(), path.end(), '\\', '/');
    switch (status.code) {
    case StatusCode::BadName:
        return Fail(error, path + ": an entry name that would leave the target directory or that a file system "
                                  "cannot hold as itself (a device name, a trailing dot or blank, a twin "
                                  "differing only in case)");
    case StatusCode::TooDeep: return Fail(error, path + ": directories nested too deeply");
    case StatusCode::Malformed:
        return Fail(error, path + ": a directory record that cannot be read or is reached twice");
    // The walk may fail before it reaches a named entry. The path is then empty, and the message
    // speaks of the archive.
    default: return Fail(error, (path.empty() ? std::string("the archive") : path) + ": " + StatusText(status.code));
    }
}

// Reads the open entry to its recorded size, handing each chunk to `sink`.
// Streaming mode decodes as it reads and checks at close; verified mode
// (streaming 0) decodes and checks the whole entry at open.
template <class Sink>
bool ReadEntry(ORVASArchive& archive, const ArchiveEntryInfo& info, const std::string& path, Sink sink,
               const char* password, std::uint32_t streaming, std::string* error) {
    // "<path>: <what failed> (<encode type>): <reason>"
    const char* type = ArchiveEncodeTypeName(info.encodeType);
    // One form for each message about an entry, shared by the open, read and close steps. An
    // encode type without a name is shown as "unknown".
    const auto failure = [&](const char* what, Status reason) {
        return Fail(error, path + ": " + what + " (encode type " + (type ? type : "unknown") +
                               "): " + StatusText(reason.code));
    };
    // The entry is opened by its bare name, so the archive has to stand in the entry's directory,
    // as it does during a visit of Walk.
    if (archive.OpenFile(info.GetName(), password, streaming) != krtErrorSuccess) {
        // A verified open decodes and checks the whole entry: its failures
        // are those of reading it.
        const bool decoded = !streaming && type && info.encodeType != archiveEncodeRaw;
        // The wording turns on the mode: with `streaming` 0, an entry of a known type other than
        // raw has been decoded by the open, so a failure there is one of its data and not of
        // finding it.
        return failure(decoded ? "cannot be read" : "cannot open the entry", archive.GetLastStatus());
    }
    std::vector<char> buffer(kChunk);
    // The loop goes by the recorded size. An entry of size 0 skips it and is still opened and
    // closed, so its check still takes place.
    std::uint64_t left = info.size;
    Status shortRead;
    while (left > 0) {
        // At most 65536 bytes are asked for at a time: an entry of 150000 bytes is read as 65536,
        // 65536 and 18928. The minimum is taken in 64 bits, so a size above 4 GiB is not cut
        // before the comparison.
        const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kChunk));
        const std::uint32_t got = archive.Read(buffer.data(), want);
        // The status is kept here, before CloseFile runs, so the message below gives the reason of
        // the read and not that of the close.
        if (got < want) shortRead = archive.GetLastStatus();
        // A short read that brought some bytes goes on; only one that brought none ends the loop,
        // with `left` above 0.
        if (got == 0) break;
        if (!sink(buffer.data(), got)) {
            (void)archive.CloseFile();
            return Fail(error, path + ": cannot write the extracted file");
        }
        left -= got;
    }
    // Every path after a successful open closes the entry, the one for a failed sink included. In
    // streaming mode this close is also where the integrity check is reported, so its result
    // cannot be dropped.
    const KRTError closed = archive.CloseFile();
    // Missing bytes are reported ahead of a failed check, since an entry that was cut short can
    // fail both and the shortage says more.
    if (left != 0) return failure("the entry ends early", shortRead);
    if (closed != krtErrorSuccess) return failure("the entry fails its integrity check", archive.GetLastStatus());
    return true;
}

// The old file of a delta, read by position from the host.
class HostOldFile final : public Delta::DeltaOldReader {
public:
    // The size is what the caller measured when it hashed the file; it is not read again here.
    HostOldFile(const fs::path& path, std::uint64_t size) : in_(path, std::ios::binary), size_(size) {}
    bool IsOpen() const { return static_cast<bool>(in_); }
    std::uint64_t Size() const override { return size_; }
    Status ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        // A read that ran past the end leaves the stream's fail bit set, and a seek on such a
        // stream does nothing. Clearing first lets each call stand alone, whatever the one before
        // it met.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
        // Only the full count is a success. Fewer bytes mean Truncated, unless the stream reports
        // a real input error.
        if (static_cast<std::size_t>(in_.gcount()) == count) return {};
        return {in_.bad() ? StatusCode::ReadError : StatusCode::Truncated};
    }

private:
    std::ifstream in_;
    std::uint64_t size_;
};

// The rebuilt file, hashed on its way to the caller's sink.
template <class Sink>
class HashingSink final : public Delta::DeltaSink {
public:
    // Both references are borrowed: the hash is finished by the caller after the decoder is done,
    // and the sink is the caller's own.
    HashingSink(MirelCL::Sha256& hash, Sink& sink) : hash_(hash), sink_(sink) {}
    Status Write(const void* bytes, std::size_t count) override {
        hash_.Update(bytes, count);
        const auto* at = static_cast<const char*>(bytes);
        while (count != 0) {
            // The caller's sink takes a 32-bit count, while the decoder may hand over any size_t.
            // Cutting the block into steps of at most 65536 bytes keeps the conversion exact.
            const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(count, kChunk));
            // WriteError is the code ReadDeltaEntry looks for, to tell a failure of the sink from
            // a damaged delta.
            if (!sink_(at, step)) return {StatusCode::WriteError};
            at += step;
            count -= step;
        }
        return {};
    }

private:
    MirelCL::Sha256& hash_;
    Sink& sink_;
};

// Reads the delta entry `info` whole and checks it against `file`; with
// `from` (the old release) rebuilds the file into `sink`, checking the old
// file's SHA-256 first and the new one's at the end (into `digest`).
// `rebuilt` says whether it was.
template <class Sink>
bool ReadDeltaEntry(ORVASArchive& archive, const ArchiveEntryInfo& info, const std::string& path,
                    const patch::ManifestFile& file, const std::string& from, Sink sink, const char* password,
                    std::uint32_t streaming, MirelCL::Sha256Digest* digest, bool* rebuilt, std::string* error) {
    *rebuilt = false;
    std::vector<std::uint8_t> delta;
    // The size comes from the archive and drives the allocation below, so it is bounded first, at
    // 2^40 bytes.
    if (info.size > (std::uint64_t{1} << 40)) return Fail(error, path + ": a delta too large to hold");
    delta.reserve(static_cast<std::size_t>(info.size));
    // Collecting does not refuse bytes, so a failure of the read below comes from the archive and
    // not from this sink.
    auto collect = [&](const char* bytes, std::uint32_t count) {
        delta.insert(delta.end(), bytes, bytes + count);
        return true;
    };
    // This passes the entry through its own decoding and integrity check; the delta's header is
    // looked at only once all its bytes have passed.
    if (!ReadEntry(archive, info, path, collect, password, streaming, error)) return false;
    Delta::DeltaInfo header;
    const Delta::DeltaResult read = Delta::ReadDeltaHeader(delta, &header);
    if (!read.Ok()) return Fail(error, path + ": a damaged delta (" + read.reason + ")");
    // The header and the manifest must agree on both sizes before the old file is touched, so a
    // delta that belongs to another file is refused without hashing anything.
    if (header.newSize != file.size) {
        return Fail(error, path + ": the delta rebuilds " + std::to_string(header.newSize) +
                               " bytes, the manifest says " + std::to_string(file.size));
    }
    if (header.oldSize != file.oldSize) {
        return Fail(error, path + ": the delta applies to " + std::to_string(header.oldSize) +
                               " bytes, the manifest's old file has " + std::to_string(file.oldSize));
    }
    // Without an old release the check ends here and succeeds: `*rebuilt` stays false, `*digest`
    // is not written and the sink has received nothing.
    if (from.empty()) return true;
    // The old file is looked for under the same relative path as the entry has in the archive.
    const fs::path oldPath = HostPath(from) / HostPath(path);
    MirelCL::Sha256Digest oldDigest{};
    std::uint64_t oldSize = 0;
    std::error_code code;
    if (!fs::is_regular_file(oldPath, code)) {
        return Fail(error, path + ": is a delta against the old release, and " + PathText(oldPath) +
                               " is not there to rebuild it from");
    }
    if (!HashHostFile(oldPath, &oldDigest, &oldSize, error)) return false;
    // Size and SHA-256 must both match. A delta copies pieces of the old file by position, so
    // against any other file it would build wrong bytes.
    if (!file.oldSha256 || oldSize != file.oldSize || oldDigest != *file.oldSha256) {
        return Fail(error, path + ": " + PathText(oldPath) +
                               " is not the file the delta was made from (not the manifest's old-sha256)");
    }
    HostOldFile old(oldPath, oldSize);
    if (!old.IsOpen()) return Fail(error, PathText(oldPath) + ": cannot be read");
    MirelCL::Sha256 hash;
    HashingSink<Sink> out(hash, sink);
    // The comparison above is what makes `oldChecked` true; moving or dropping it means changing
    // this argument as well.
    const Delta::DeltaResult decoded = Delta::DecodeDelta(old, delta, out, /*oldChecked=*/true);
    // Tested before the general failure, so a full disk is not reported as a delta that cannot be
    // applied.
    if (decoded.status.code == StatusCode::WriteError) return Fail(error, path + ": cannot write the extracted file");
    if (!decoded.Ok()) return Fail(error, path + ": the delta cannot be applied (" + decoded.reason + ")");
    *digest = hash.Finish();
    // By now the sink already has the whole rebuilt file. Its bytes count only once this returns
    // true, which is why ExtractInOrder sends them to a temporary file first.
    if (*digest != file.sha256) {
        return Fail(error, path + ": the file rebuilt from the delta has another SHA-256 than the manifest's");
    }
    *rebuilt = true;
    return true;
}

}  // namespace

// Not null only for a listed file marked as a delta that also has the old file's hash, so callers
// may go on to ReadDeltaEntry. Null, also when there is no manifest, sends them to the plain read.
// The pointer belongs to the manifest.
const patch::ManifestFile* DeltaEntries::Find(const std::string& path) const {
    const patch::ManifestFile* file = manifest ? manifest->FindFile(path) : nullptr;
    return file && file->delta && file->oldSha256 ? file : nullptr;
}

// The keyword must equal one of the names ArchiveEncodeTypeName gives, with case counting. These
// are the names ListArchive prints, so a listed type can be given back as it stands. On false
// `*type` is left as it was.
bool ParseEncodeType(const std::string& keyword, std::uint32_t* type) {
    for (std::uint32_t candidate : {archiveEncodeRaw, archiveEncodeOrvasCode, archiveEncodeBshfCrypt,
                                    archiveEncodeOrvasCrypt, archiveEncodeCrypt32, archiveEncodeOrvasCrypt32}) {
        if (keyword == ArchiveEncodeTypeName(candidate)) {
            *type = candidate;
            return true;
        }
    }
    return false;
}

namespace {

// Matches the whole of `s`, not a beginning of it. The comparison goes byte by byte, so in UTF-8
// text a character of three bytes takes three '?'.
bool GlobAt(const char* p, const char* s) {
    for (;; ++p, ++s) {
        if (*p == '\0') return *s == '\0';
        // The double star has to be tested before the single one, which would otherwise take its
        // first character and stop at the next '/'.
        if (p[0] == '*' && p[1] == '*') {
            // Each tail of `s` is tried, from all of it down to the empty one, so "**" may stand
            // for nothing, for part of a name or for several directories.
            for (const char* rest = s;; ++rest) {
                if (GlobAt(p + 2, rest)) return true;
                if (*rest == '\0') return false;
            }
        }
        if (*p == '*') {
            for (const char* rest = s;; ++rest) {
                if (GlobAt(p + 1, rest)) return true;
                if (*rest == '\0' || *rest == '/') return false;
            }
        }
        // Reached for '?' and for plain characters. A '?' takes one byte that is not '/', and text
        // that ends while the pattern still wants a character is no match.
        if (*s == '\0' || (*p == '?' ? *s == '/' : *p != *s)) return false;
    }
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& path) {
    if (pattern.find('/') == std::string::npos) {
        const std::size_t slash = path.rfind('/');
        return GlobAt(pattern.c_str(), path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    }
    return GlobAt(pattern.c_str(), path.c_str());
}

// The first matching rule decides, so a narrow pattern has to come before a broad one. With
// "logo.png" listed ahead of "*.png" the logo gets its own type; in the other order it would never
// be reached.
std::uint32_t EncodeRules::TypeOf(const std::string& path) const {
    for (const auto& rule : rules)
        if (GlobMatch(rule.first, path)) return rule.second;
    return defaultType;
}

bool BuildArchive(const std::string& directory, const std::string& archivePath, ArchiveTotals* totals,
                  std::string* error, const EncodeRules& rules, const Password& password) {
    *totals = ArchiveTotals{};
    // The totals are cleared before the scan, so a directory that cannot be read leaves zeros and
    // not the counts of an earlier call.
    std::vector<HostEntry> entries;
    if (!ScanTree(HostPath(directory), &entries, error)) return false;
    BuildOptions options;
    options.rules = rules;
    options.password = password;
    return WriteArchive(entries, archivePath, options, nullptr, totals, error);
}

// The holder exists from the start, so Archive() and Form() have an object to refer to even before
// a successful Open.
ArchiveSource::ArchiveSource() : carried_(std::make_unique<CarriedArchive>()) {}

ArchiveSource::~ArchiveSource() {
    carried_.reset();  // closes the spool file first, for systems that keep open files
    // A name is still here when OpenStream failed on the way or when the file could not be removed
    // while open. The error-code form of the removal keeps the destructor from throwing.
    if (!spool_.empty()) {
        std::error_code code;
        fs::remove(HostPath(spool_), code);
    }
}

// Opening works by path: the first bytes are probed and then the file is opened again, which a
// stream that can be read once does not allow. The stream is therefore copied to a temporary file,
// and that file is opened.
bool ArchiveSource::OpenStream(const StreamReader& read, const std::string& name, std::string* error) {
    std::random_device random;
    std::error_code code;
    const fs::path directory = fs::temp_directory_path(code);
    if (code) return Fail(error, name + ": no temporary directory to read it into: " + code.message());
    const fs::path spool = directory / ("vermore-pack-input-" + std::to_string(random()) + ".tmp");
    // Recorded before the file is created, so whichever step fails from here on, the destructor
    // knows what to remove.
    spool_ = PathText(spool);
    {
        // The runtime sets errno on failure but does not clear it on success. Each step that may
        // report it resets it first, or the message could give the reason of an older failure.
        errno = 0;
        std::ofstream out(spool, std::ios::binary | std::ios::trunc);
        if (!out) return Fail(error, spool_ + ": cannot be created: " + RuntimeReason(errno));
        std::vector<char> buffer(1 << 20);
        for (;;) {
            errno = 0;
            // The reader's contract: a negative count is a failure with errno set, 0 is the end,
            // and anything else is the number of bytes now in the buffer.
            const long long got = read(buffer.data(), buffer.size());
            if (got < 0) return Fail(error, name + ": cannot be read: " + RuntimeReason(errno));
            if (got == 0) break;
            errno = 0;
            if (!out.write(buffer.data(), static_cast<std::streamsize>(got))) {
                return Fail(error, spool_ + ": cannot be written: " + RuntimeReason(errno));
            }
        }
        errno = 0;
        // Closing flushes what the stream still buffers, so a full disk may show only here. The
        // file must be complete before it is opened for reading below.
        out.close();
        if (!out) return Fail(error, spool_ + ": cannot be written: " + RuntimeReason(errno));
    }
    std::string problem;
    if (!Open(spool_, &problem)) {
        // The messages name the stream, not the file it was read into.
        if (problem.compare(0, spool_.size(), spool_) == 0) problem.replace(0, spool_.size(), name);
        return Fail(error, problem);
    }
    // Some systems let an open file lose its name at once; the destructor then has nothing left to
    // do. Where the removal fails, `spool_` keeps the name and the destructor tries again after
    // closing.
    if (fs::remove(spool, code)) spool_.clear();
    return true;
}

ORVASArchive& ArchiveSource::Archive() { return carried_->Archive(); }

// The empty string stands for no form, which is not an error here.
const char* ArchiveSource::Form() const {
    switch (carried_->GetForm()) {
    case CarriedArchive::Form::PEResource: return "PE resource";
    case CarriedArchive::Form::Appended: return "appended to the program";
    case CarriedArchive::Form::ArchiveFile: return "archive file";
    case CarriedArchive::Form::None: break;
    }
    return "";
}

// A failure to read is separate from an absence: `*present` has a meaning only when this returns
// true.
bool ArchiveSource::ReadManifest(std::string* text, bool* present, std::string* error) const {
    const Status status = carried_->ReadManifest(text, present);
    if (status.Ok()) return true;
    return Fail(error, std::string("the manifest the program carries cannot be read (") + StatusText(status.code) + ")");
}

// Each call of the factory opens an archive of its own, so readers share no file position. Path
// and flag are captured by value, which keeps the factory valid after this object is gone. They
// are set by a successful Open, so that has to come first. Null means that the file could not be
// opened again.
ArchiveReaderFactory ArchiveSource::Readers() const {
    return [path = path_, accept = acceptArchiveFile_]() -> std::unique_ptr<ArchiveReader> {
        auto reader = std::make_unique<HeldArchiveReader<CarriedArchive>>();
        if (reader->holder.Open(path.GetText(), accept) != krtErrorSuccess) return nullptr;
        return reader;
    };
}

bool ArchiveSource::Open(const std::string& path, std::string* error) {
    EString ansiPath;
    if (!HostToAnsi(path, &ansiPath)) return Fail(error, path + ": the path has no Shift-JIS form");
    ERawFile probe;
    // Cleared so that a 0 after the failed open really means that the system reported nothing;
    // that case is given as NotFound.
    plat::FileSetLastError(0);
    // The probe comes ahead of the real open so that a file that cannot be opened at all gets its
    // system reason, and not a message about its contents.
    if (probe.Open(ansiPath.GetText(), OpenRead | OpenShareRead) != krtErrorSuccess) {
        const std::uint32_t system = plat::FileGetLastError();
        const Status reason =
            system ? StatusFromSystemError(system, StatusCode::ReadError) : Status{StatusCode::NotFound};
        return Fail(error, path + ": cannot be opened (" + StatusText(reason.code) + ")");
    }
    char magic[2] = {};
    // Both bytes have to be there, so an empty or one-byte file counts as not being a program.
    const bool pe = probe.Read(magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    probe.Close();
    // A file that starts with "MZ" must carry its archive inside it, and the plain archive form is
    // not accepted for it; any other file may be the archive itself.
    const KRTError opened = carried_->Open(ansiPath.GetText(), /*acceptArchiveFile=*/!pe);
    if (opened == krtErrorSuccess) {
        // Stored only after success, so Readers() opens the file the same way as this call did.
        path_ = ansiPath;
        acceptArchiveFile_ = !pe;
        return true;
    }
    const char* reason = StatusText(carried_->GetLastStatus().code);
    if (pe) {
        return Fail(error, path + ": no archive resource (" + AnsiToHost(krtGetErrorMessage(opened)) + "; " + reason +
                               ")");
    }
    return Fail(error, path + ": not a readable archive (" + reason + ")");
}

bool ListArchive(ORVASArchive& archive, std::ostream& out, ArchiveTotals* totals, std::string* error) {
    *totals = ArchiveTotals{};
    // Prints one line per entry as the walk reaches it. A failure partway therefore leaves the
    // lines before it already in `out`.
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string&) {
        const char* type = ArchiveEncodeTypeName(info.encodeType);
        if (info.IsDirectory()) {
            totals->directories++;
            out << "           -  dir                      -  " << path << "/\n";
        } else {
            totals->files++;
            totals->bytes += info.size;
            // The stored size is the length of the entry's record body.
            std::string stored = "?";
            const EWideString wide(info.GetName());
            // Opened by its name relative to the entry's directory, where the walk has put the
            // archive. The object returned is ours to delete. When there is none the column shows
            // "?" and the listing goes on.
            if (KRTFileObject* view = archive.OpenRelative(wide.GetText() ? wide.GetText() : u"", 0)) {
                stored = std::to_string(view->GetLargeLength());
                delete view;
            }
            char size[32];
            std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(info.size));
            std::string kind = type ? type : "unknown";
            // Pads to 13 characters and never cuts: "unknown" gets six blanks, while a name longer
            // than 13 keeps its full length and moves the rest of the line.
            kind.resize(std::max<std::size_t>(kind.size(), 13), ' ');
            // Aligns to the right in 12 columns: "4096" gets eight blanks in front. The size test
            // keeps the unsigned subtraction from wrapping for longer numbers.
            stored.insert(0, stored.size() < 12 ? 12 - stored.size() : 0, ' ');
            out << size << "  " << kind << stored << "  " << path << "\n";
        }
        return true;
    };
    // Names are not checked, so an archive that extraction would refuse for its names can still be
    // listed.
    return Walk(archive, visit, error, /*checkNames=*/false);
}

namespace {

// Entries finish in any order on several threads; what a user sees of them
// (progress lines, files renamed into place) follows the listing order.
class ListingOrder {
public:
    // With three entries finishing in the order 2, 0, 1, the first call releases nothing, the
    // second releases 0, and the third releases 1 and then 2. There is no lock in here, so calls
    // of Done must not overlap.
    explicit ListingOrder(std::size_t count) : state_(count, kPending) {}

    // Entry `entry` finished: `release(e, ok)` is called for it and every
    // later entry already finished, once the entries before are released,
    // in order. A release that returns false holds every later entry back.
    template <class Release>
    void Done(std::size_t entry, bool ok, Release release) {
        state_[entry] = ok ? kOk : kFailed;
        while (!held_ && next_ < state_.size() && state_[next_] != kPending) {
            // The number moves on even when the release failed, so Released() counts that entry
            // too. A release that returns false must therefore clean up after its own entry.
            if (!release(next_, state_[next_] == kOk)) held_ = true;
            ++next_;
        }
    }
    // The entries released so far are those below this number.
    std::size_t Released() const { return next_; }

private:
    enum : char { kPending, kOk, kFailed };
    std::vector<char> state_;
    std::size_t next_ = 0;
    bool held_ = false;
};

// "<path>: <what failed> (encode type <type>): <reason>". `verified`: as
// the verified open reads an entry, where a decoded entry that does not
// decode whole "cannot be read".
std::string DecodeFailureText(const std::string& path, std::uint32_t encodeType, const DecodeFailure& failure,
                              bool verified) {
    const char* type = ArchiveEncodeTypeName(encodeType);
    // The later tests override the earlier ones, so their order matters. The verified wording
    // comes last and replaces all others except for raw entries and unknown types, as ReadEntry
    // words them.
    const char* what = "cannot open the entry";
    if (failure.step == DecodeStep::Read) what = "the entry ends early";
    if (failure.step == DecodeStep::Check) what = "the entry fails its integrity check";
    if (verified && type && encodeType != archiveEncodeRaw) what = "cannot be read";
    return path + ": " + what + " (encode type " + (type ? type : "unknown") + "): " + StatusText(failure.status.code);
}

// One entry being extracted: written beside its place; renamed over it by
// the extracting thread, in listing order.
struct ExtractedEntry {
    std::string path;  // in the archive, UTF-8 with '/'
    fs::path target;
    // The target's name with a suffix, hence in the same directory, so the rename does not have to
    // cross file systems.
    fs::path temporary;
    std::uint64_t size = 0;
    std::uint32_t encodeType = 0;
    std::string message;  // why its sink failed (set by its worker)
    // Says who removes the temporary file: while false the sink's destructor does, once true it is
    // left to ExtractTarget.
    bool written = false;  // whole, closed, waiting to be renamed
};

// Owns the temporary file until Finish succeeds. A sink destroyed before that, after a failed
// write or an entry that did not decode, closes and removes it. The entry is held by reference, so
// the list of entries must not grow while sinks exist.
class ExtractedFile : public EntrySink {
public:
    explicit ExtractedFile(ExtractedEntry& entry) : entry_(entry) {}
    ~ExtractedFile() override {
        if (entry_.written) return;
        out_.close();
        std::error_code code;
        fs::remove(entry_.temporary, code);
    }

    bool Open() {
        std::error_code code;
        // Something left at the temporary name is removed, not truncated: opening it would write
        // through a link or into a second name of another file.
        fs::remove(entry_.temporary, code);
        out_.open(entry_.temporary, std::ios::binary | std::ios::trunc);
        return static_cast<bool>(out_);
    }
    Status Write(const void* bytes, std::uint32_t count) override {
        if (out_.write(static_cast<const char*>(bytes), count)) return {};
        // The decoder passes on a status alone, so the text for the user waits in the entry until
        // ExtractArchive reads it after the run.
        entry_.message = entry_.path + ": cannot write the extracted file";
        return Status(StatusCode::WriteError);
    }
    Status Finish() override {
        // Buffered bytes may fail to reach the disk only at the close, so the stream is tested
        // after it and the entry counts as written only then.
        out_.close();
        if (!out_) {
            entry_.message = PathText(entry_.target) + ": cannot be written";
            return Status(StatusCode::WriteError);
        }
        entry_.written = true;
        return {};
    }

private:
    ExtractedEntry& entry_;
    std::ofstream out_;
};

// Serves the decoder in two roles: as the target it opens a sink for each entry, and as the
// observer it hears of finished entries and renames them into place in listing order. The entries
// must all be present at construction, as the order takes their count there.
class ExtractTarget : public DecodeTarget, public DecodeObserver {
public:
    ExtractTarget(std::vector<ExtractedEntry>& entries, ArchiveTotals* totals, Progress* progress)
        : entries_(entries), totals_(totals), progress_(progress), order_(entries.size()) {}

    // To be called before the run. The decoder is built apart from this object, and Release needs
    // it to stop the remaining work.
    void SetDecoder(ParallelDecoder* decoder) { decoder_ = decoder; }

    Status OpenSink(std::size_t entry, std::unique_ptr<EntrySink>* sink) override {
        auto file = std::make_unique<ExtractedFile>(entries_[entry]);
        if (!file->Open()) {
            entries_[entry].message = PathText(entries_[entry].target) + ": cannot be created";
            return Status(StatusCode::WriteError);
        }
        *sink = std::move(file);
        return {};
    }

    void BytesDone(std::uint64_t bytes) override {
        if (progress_) progress_->AddBytes(bytes);
    }
    void EntryDone(std::size_t entry, bool ok) override {
        // The entry reported here is often not the one renamed: `e` runs over whatever entries
        // have become due.
        order_.Done(entry, ok, [&](std::size_t e, bool whole) { return Release(e, whole); });
    }

    // The first entry (in listing order) whose rename failed, with its
    // message; the entries' count when none did.
    std::size_t RenameFailed() const { return renameFailed_; }
    // The files written but not renamed (those after a failure) go.
    void DropUnreleased() {
        std::error_code code;
        // These were held back behind an entry that failed. Only written ones still have a
        // temporary file, the others having lost theirs with their sink. This may run only after
        // the workers are done.
        for (std::size_t e = order_.Released(); e < entries_.size(); ++e) {
            if (entries_[e].written) fs::remove(entries_[e].temporary, code);
        }
    }

private:
    bool Release(std::size_t e, bool whole) {
        // A failed entry has its temporary file removed by its sink. Returning false holds back
        // what follows, so the files in place are those listed before the first failure, whatever
        // the threads had finished.
        if (!whole) return false;
        ExtractedEntry& entry = entries_[e];
        std::error_code code;
        fs::rename(entry.temporary, entry.target, code);
        if (code) {
            fs::remove(entry.temporary, code);
            entry.message = PathText(entry.target) + ": " + code.message();
            renameFailed_ = e;
            // No later entry can be put in place any more, so further decoding would be wasted.
            if (decoder_) decoder_->Stop();
            return false;
        }
        // Counted after the rename, so the totals cover files that are really in place.
        totals_->files++;
        totals_->bytes += entry.size;
        if (progress_) progress_->AddFile(entry.path);
        return true;
    }

    std::vector<ExtractedEntry>& entries_;
    ArchiveTotals* totals_;
    Progress* progress_;
    ListingOrder order_;
    ParallelDecoder* decoder_ = nullptr;
    // The largest size_t until a rename fails. It is above every entry number, so the comparisons
    // in ExtractArchive need no separate flag.
    std::size_t renameFailed_ = static_cast<std::size_t>(-1);
};

// Like ExtractTarget in its two roles, but its release returns true for damaged entries too, so
// nothing is held back and each finished entry gets its line in listing order.
class TestTarget : public DecodeTarget, public DecodeObserver {
public:
    TestTarget(const std::vector<ExtractedEntry>& entries, ArchiveTotals* totals, Progress* progress)
        : entries_(entries), totals_(totals), progress_(progress), order_(entries.size()) {}

    Status OpenSink(std::size_t, std::unique_ptr<EntrySink>* sink) override {
        *sink = std::make_unique<Discard>();
        return {};
    }
    void EntryDone(std::size_t entry, bool ok) override {
        order_.Done(entry, ok, [&](std::size_t e, bool intact) {
            if (intact) {
                totals_->files++;
                totals_->bytes += entries_[e].size;
            }
            if (progress_) {
                // Bytes are reported whole when the entry is released, damaged or not, so the
                // progress reaches its full amount even in a damaged archive.
                progress_->AddBytes(entries_[e].size);
                progress_->AddFile((intact ? "ok       " : "damaged  ") + entries_[e].path);
            }
            return true;
        });
    }

private:
    // The decoding and checking happen before the bytes arrive here, so a test can drop them.
    class Discard : public EntrySink {
    public:
        Status Write(const void*, std::uint32_t) override { return {}; }
    };
    const std::vector<ExtractedEntry>& entries_;
    ArchiveTotals* totals_;
    Progress* progress_;
    ListingOrder order_;
};

}  // namespace

namespace {

// The place of an entry being extracted, looked at before anything is
// written there: nothing is followed through a link below the target
// directory (it would carry the files anywhere), a directory entry makes its
// directory, and a file may replace only a file, never the archive being
// extracted. `*file` says whether the entry is a file to write.
bool PrepareTarget(const fs::path& target, const ArchiveEntryInfo& info, const std::string& source,
                   ArchiveTotals* totals, bool* file, std::string* error) {
    std::error_code code;
    *file = false;
    // symlink_status describes the link itself, where status would describe what it points to. The
    // walk visits a directory before its contents, so each component below the target directory
    // has been through this test by the time a file in it is prepared.
    const fs::file_status status = fs::symlink_status(target, code);
    if (fs::is_symlink(status)) return Fail(error, PathText(target) + ": a link; nothing is written through links");
    if (info.IsDirectory()) {
        // Counted also when the directory is already there, so the totals describe the archive and
        // not what was created.
        totals->directories++;
        if (fs::is_directory(status)) return true;
        if (fs::exists(status)) return Fail(error, PathText(target) + ": not a directory");
        fs::create_directory(target, code);
        if (code) return Fail(error, PathText(target) + ": " + code.message());
        return true;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) return Fail(error, PathText(target) + ": not a file");
    // Compares the files and not their spelling, so another path or a second name of the archive
    // is found too. It is asked only for an existing target, as there is nothing to compare
    // otherwise. An empty `source` skips the test.
    if (!source.empty() && fs::exists(status) && fs::equivalent(target, HostPath(source), code)) {
        return Fail(error, PathText(target) + ": is the archive being extracted");
    }
    *file = true;
    return true;
}

// Extracting and testing one entry after another, for archives with deltas
// and for testing with digests.
bool ExtractInOrder(ORVASArchive& archive, const std::string& directory, ArchiveTotals* totals,
                    std::string* error, const Password& password, Progress* progress, const std::string& source,
                    const DeltaEntries& deltas) {
    *totals = ArchiveTotals{};
    EString ansiPassword;
    const char* key = nullptr;
    if (!AnsiPassword(password, &ansiPassword, &key, error)) return false;
    // A walk of its own, ahead of creating the target directory, collects all the deltas so that
    // one message can name them together: "a, b are deltas against the old release: give --from
    // <old> to rebuild them".
    if (deltas.manifest && deltas.from.empty()) {
        // Without the old release a delta entry cannot become its file:
        // refused whole, before anything is written.
        std::vector<std::string> found;
        auto find = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string&) {
            if (!info.IsDirectory() && deltas.Find(path)) found.push_back(path);
            return true;
        };
        if (!Walk(archive, find, error)) return false;
        if (!found.empty()) {
            std::string named;
            for (const std::string& path : found) named += (named.empty() ? "" : ", ") + path;
            return Fail(error, named + (found.size() == 1 ? " is a delta" : " are deltas") +
                                   " against the old release: give --from <old> to rebuild " +
                                   (found.size() == 1 ? "it" : "them"));
        }
    }
    const fs::path root = HostPath(directory);
    std::error_code code;
    // A directory that is already there is not an error, so extracting over an earlier result
    // works.
    fs::create_directories(root, code);
    if (code) return Fail(error, directory + ": " + code.message());
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string& name) {
        const fs::path target = root / HostPath(path);
        bool file = false;
        if (!PrepareTarget(target, info, source, totals, &file, error)) return false;
        if (!file) return true;
        // Written beside its place and renamed over it: a file there is
        // replaced, never written through (it may be a second name of a file
        // elsewhere), and a failed entry leaves it as it was.
        fs::path temporary = target;
        temporary += ".vermore-pack-tmp";
        fs::remove(temporary, code);
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return Fail(error, PathText(target) + ": cannot be created: " + RuntimeReason(errno));
        // Keeps the errno of the failing write, since the closing that follows may change it. It
        // is used below to replace the general message with one that gives the system's reason.
        int writeError = 0;
        auto sink = [&](const char* bytes, std::uint32_t count) {
            if (progress) progress->AddBytes(count);
            errno = 0;
            if (out.write(bytes, count)) return true;
            writeError = errno;
            return false;
        };
        bool written = false;
        std::uint64_t size = info.size;
        if (const patch::ManifestFile* file = deltas.Find(path)) {
            // The totals count the rebuilt file, whose size is the manifest's; `info.size` is only
            // the length of the delta.
            size = file->size;
            MirelCL::Sha256Digest digest{};
            bool rebuilt = false;
            written = ReadDeltaEntry(archive, info, path, *file, deltas.from, sink, key, 1, &digest, &rebuilt, error);
        } else {
            written = ReadEntry(archive, info, path, sink, key, 1, error);
        }
        if (!written && writeError) *error = PathText(target) + ": cannot be written: " + RuntimeReason(writeError);
        errno = 0;
        // The file is closed before the rename, both to bring out a late write error and because
        // some systems do not rename an open file.
        out.close();
        if (written && !out) written = Fail(error, PathText(target) + ": cannot be written: " + RuntimeReason(errno));
        if (written) {
            fs::rename(temporary, target, code);
            if (code) written = Fail(error, PathText(target) + ": " + code.message());
        }
        // Returning false ends the walk. Files already renamed stay in place, and the target of
        // this entry still is what it was before.
        if (!written) {
            fs::remove(temporary, code);
            return false;
        }
        totals->files++;
        totals->bytes += size;
        if (progress) progress->AddFile(path);
        return true;
    };
    return Walk(archive, visit, error);
}

bool TestInOrder(ORVASArchive& archive, ArchiveTotals* totals, std::string* error, const Password& password,
                 Progress* progress, const EntryDigestVisitor& digests, const DeltaEntries& deltas) {
    *totals = ArchiveTotals{};
    EString ansiPassword;
    const char* key = nullptr;
    if (!AnsiPassword(password, &ansiPassword, &key, error)) return false;
    std::string failures;
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string&) {
        if (info.IsDirectory()) {
            totals->directories++;
            return true;
        }
        std::string failure;
        bool intact = false;
        std::uint64_t size = info.size;
        if (const patch::ManifestFile* file = deltas.Find(path)) {
            MirelCL::Sha256Digest digest{};
            bool rebuilt = false;
            // Mode 0 decodes and checks at the open, and the sink drops the bytes. With an empty
            // `deltas.from` only the delta and its header are checked.
            intact = ReadDeltaEntry(
                archive, info, path, *file, deltas.from, [](const char*, std::uint32_t) { return true; }, key, 0,
                &digest, &rebuilt, &failure);
            size = file->size;
            // The digest is passed on only when the file was rebuilt. Null tells the visitor that
            // the delta is intact but that the final file's hash is unknown.
            if (intact && digests) digests(info, path, size, rebuilt ? &digest : nullptr);
        } else {
            MirelCL::Sha256 hash;
            intact = ReadEntry(
                archive, info, path,
                [&](const char* bytes, std::uint32_t count) {
                    // Hashing is skipped when nobody asked for digests.
                    if (digests) hash.Update(bytes, count);
                    return true;
                },
                key, 0, &failure);
            if (intact && digests) {
                const MirelCL::Sha256Digest digest = hash.Finish();
                digests(info, path, size, &digest);
            }
        }
        if (intact) {
            totals->files++;
            totals->bytes += size;
        } else {
            // Failures are gathered one per line in the order of the walk and reported together at
            // the end.
            failures += (failures.empty() ? "" : "\n") + failure;
        }
        if (progress) {
            // Progress goes by the size stored in the archive, the totals by the size of the final
            // file; for a delta the two differ.
            progress->AddBytes(info.size);
            progress->AddFile((intact ? "ok       " : "damaged  ") + path);
        }
        return true;  // every entry is tried
    };
    if (!Walk(archive, visit, error)) return false;
    if (failures.empty()) return true;
    return Fail(error, failures);
}


// One file marked as a delta is enough to send the whole archive through the in-order route.
bool AnyDelta(const DeltaEntries& deltas) {
    return deltas.manifest && std::any_of(deltas.manifest->files.begin(), deltas.manifest->files.end(),
                                          [](const patch::ManifestFile& file) { return file.delta; });
}

}  // namespace

bool ExtractArchive(ORVASArchive& archive, const std::string& directory, ArchiveTotals* totals,
                    std::string* error, const Password& password, Progress* progress, const std::string& source,
                    const DeltaEntries& deltas, const DecodeWorkers& decoding) {
    if (AnyDelta(deltas)) return ExtractInOrder(archive, directory, totals, error, password, progress, source, deltas);
    *totals = ArchiveTotals{};
    EString ansiPassword;
    const char* key = nullptr;
    if (!AnsiPassword(password, &ansiPassword, &key, error)) return false;
    const fs::path root = HostPath(directory);
    std::error_code code;
    fs::create_directories(root, code);
    if (code) return Fail(error, directory + ": " + code.message());
    // The walk makes the directories and looks at every target; the
    // entries it accepts are decoded afterwards.
    std::vector<ExtractedEntry> entries;
    // Looks at the targets and fills the list, writing no file contents. Each accepted file adds
    // one record here and then one plan entry, so both are numbered alike.
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string& name) {
        const fs::path target = root / HostPath(path);
        bool file = false;
        if (!PrepareTarget(target, info, source, totals, &file, error)) return false;
        if (!file) return true;
        // Written beside its place and renamed over it: a file there is
        // replaced, never written through (it may be a second name of a file
        // elsewhere), and a failed entry leaves it as it was.
        ExtractedEntry& entry = entries.emplace_back();
        entry.path = path;
        entry.target = target;
        entry.temporary = target;
        entry.temporary += ".vermore-pack-tmp";
        entry.size = info.size;
        entry.encodeType = info.encodeType;
        return true;
    };
    DecodePlan plan;
    DecodePlanBuilder builder(plan);
    // A refusal of the walk is its message in `error`, unless an entry
    // before it fails.
    const bool walked = Walk(archive, visit, error, true, &builder);

    // The entries before a refusal of the walk are still extracted, as a
    // walk that wrote each entry when it came to it would have done.
    DecodeOptions options;
    options.workers = decoding.workers;
    // The key points into `ansiPassword`, which has to live until the run is over.
    options.password = key;
    ParallelDecoder decoder(archive, decoding.readers, options);
    ExtractTarget target(entries, totals, progress);
    target.SetDecoder(&decoder);
    const DecodeResult decoded = decoder.Run(plan, target, &target);
    // Comes after the run, when no worker writes any more, and before the first return, so that no
    // outcome leaves held-back temporary files behind.
    target.DropUnreleased();
    const std::size_t renameFailed = target.RenameFailed();
    // The earliest failure in listing order is the one reported. If the rename of entry 5 failed
    // and entry 7 did not decode, 7 is not below 5 and the rename is named. If entry 3 did not
    // decode, 5 was never renamed and 3 is named.
    if (!decoded.failures.empty() && decoded.failures.front().entry < renameFailed) {
        const DecodeFailure& failure = decoded.failures.front();
        const ExtractedEntry& entry = entries[failure.entry];
        // A failure of the sink has its own text from ExtractedFile or OpenSink; the decoder's
        // status would say only that a write failed.
        if (failure.step == DecodeStep::Sink && !entry.message.empty()) return Fail(error, entry.message);
        return Fail(error, DecodeFailureText(entry.path, entry.encodeType, failure, false));
    }
    if (renameFailed < entries.size()) return Fail(error, entries[renameFailed].message);
    // The run can fail without any entry being at fault; the message then names the target
    // directory.
    if (!decoded.status.Ok()) return Fail(error, directory + ": " + StatusText(decoded.status.code));
    // The entries before the refusal came through, so the message Walk left in `error` is the one
    // that stands.
    if (!walked) return false;
    return true;
}

bool TestArchive(ORVASArchive& archive, ArchiveTotals* totals, std::string* error, const Password& password,
                 Progress* progress, const EntryDigestVisitor& digests, const DeltaEntries& deltas,
                 const DecodeWorkers& decoding) {
    // Digests need each entry's bytes in turn, and the parallel route discards them, so a digest
    // visitor takes the in-order route as deltas do.
    if (digests || AnyDelta(deltas)) return TestInOrder(archive, totals, error, password, progress, digests, deltas);
    *totals = ArchiveTotals{};
    EString ansiPassword;
    const char* key = nullptr;
    if (!AnsiPassword(password, &ansiPassword, &key, error)) return false;
    std::vector<ExtractedEntry> entries;
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string&) {
        if (info.IsDirectory()) {
            totals->directories++;
            return true;
        }
        ExtractedEntry& entry = entries.emplace_back();
        entry.path = path;
        entry.size = info.size;
        entry.encodeType = info.encodeType;
        return true;
    };
    DecodePlan plan;
    DecodePlanBuilder builder(plan);
    // Unlike in extraction, a refusal of the walk ends the test before anything is decoded.
    if (!Walk(archive, visit, error, true, &builder)) return false;
    // Every entry is tried; the failures are named in listing order.
    DecodeOptions options;
    options.workers = decoding.workers;
    options.password = key;
    // Without this a damaged entry could end the run; a test has to name all the damaged ones.
    options.tryEvery = true;
    ParallelDecoder decoder(archive, decoding.readers, options);
    TestTarget target(entries, totals, progress);
    const DecodeResult decoded = decoder.Run(plan, target, &target);
    std::string failures;
    for (const DecodeFailure& failure : decoded.failures) {
        const ExtractedEntry& entry = entries[failure.entry];
        failures += (failures.empty() ? "" : "\n") + DecodeFailureText(entry.path, entry.encodeType, failure, true);
    }
    // The run's own status is used only when no entry is to blame, since an entry's message tells
    // more.
    if (failures.empty() && !decoded.status.Ok()) failures = "the archive: " + std::string(StatusText(decoded.status.code));
    if (failures.empty()) return true;
    return Fail(error, failures);
}

// Names are checked here as they are for extraction, so a visitor does not get to see an entry
// whose name would be refused.
bool WalkArchive(ORVASArchive& archive, const EntryVisitor& visit, std::string* error) {
    return Walk(archive, visit, error);
}

// For use from within a visit, when the archive stands in the entry's directory. It reads in
// streaming mode, so the sink receives bytes before the integrity check at the close; they may be
// relied on only once this has returned true.
bool ReadArchiveEntry(ORVASArchive& archive, const ArchiveEntryInfo& info, const std::string& path,
                      const ByteSink& sink, std::string* error, const Password& password) {
    EString ansiPassword;
    const char* key = nullptr;
    if (!AnsiPassword(password, &ansiPassword, &key, error)) return false;
    return ReadEntry(archive, info, path, sink, key, 1, error);
}

}  // namespace pack
