// NVCFile: the record container (header, record stack, relative I/O).
#include "archive/container.h"

#include <bit>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little,
              "headers and records are copied to and from disk as little-endian structures");

namespace {

// "Ondri" 0x1A 0x00 0x00
constexpr std::uint8_t kMagic[8] = {'O', 'n', 'd', 'r', 'i', 0x1A, 0x00, 0x00};

// The description area runs from offset 16 to the end of the header; of it,
// InitFileHeader fills at most this many characters.
constexpr std::size_t kDescriptionArea = 48;
constexpr std::size_t kDescriptionMaxChars = 41;

// "ファイルヘッダの書き出しに失敗しました。\n"
constexpr char kHeaderWriteFailed[] =
    "\x83t\x83@\x83" "C\x83\x8B\x83w\x83" "b\x83_\x82\xCC\x8F\x91\x82\xAB\x8Fo\x82\xB5\x82\xC9\x8E\xB8\x94s"
    "\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B\n";
// "ファイルヘッダの読み込みに失敗しました。\n"
constexpr char kHeaderReadFailed[] =
    "\x83t\x83@\x83" "C\x83\x8B\x83w\x83" "b\x83_\x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8\x94s"
    "\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B\n";
// "不正なファイルヘッダです。\n"
constexpr char kHeaderInvalid[] = "\x95s\x90\xB3\x82\xC8\x83t\x83@\x83" "C\x83\x8B\x83w\x83" "b\x83_\x82\xC5\x82\xB7\x81" "B\n";

void DiscardTrace(const char*) {}

NVCTraceHook traceHook = DiscardTrace;

void Trace(const char* text) { traceHook(text); }

const char* DefaultDescription(std::uint32_t fileId) {
    switch (fileId) {
    case nvcFileArchive: return "ORVAS-Archive file";
    case nvcFileRasterImage: return "Ondri Rasterized Image format";
    case nvcFileSurfaceAttribute: return "TXG-3D surface attribute file";
    case nvcFileModelObject: return "TXG-3D model object file";
    default: return "undefined NVC file";
    }
}

// a + b, stopping at the largest value instead of wrapping.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a + b < a ? ~std::uint64_t{0} : a + b; }

}  // namespace

NVCTraceHook NVCSetTraceHook(NVCTraceHook hook) {
    NVCTraceHook previous = traceHook;
    traceHook = hook ? hook : DiscardTrace;
    return previous;
}

NVCFile::~NVCFile() { Close(); }

void NVCFile::InitFileHeader(NVCFileHeader* header, std::uint32_t fileId, const char* description) {
    std::memcpy(header->magic, kMagic, sizeof kMagic);
    header->fileId = fileId;
    header->reserved = 0;
    if (!description) description = DefaultDescription(fileId);
    // Offsets 16..63 form one area here: the text may run into the root
    // record header, which closing a created container overwrites.
    std::uint8_t area[kDescriptionArea] = {};
    for (std::size_t i = 0; i < kDescriptionMaxChars && description[i] != '\0'; ++i)
        area[i] = static_cast<std::uint8_t>(description[i]);
    std::memcpy(reinterpret_cast<std::uint8_t*>(header) + 16, area, sizeof area);
}

KRTError NVCFile::Open(KRTFileObject* file, const NVCFileHeader* header) {
    Close();
    underlying_ = file;
    positionKnown_ = false;
    if (!file) return krtErrorFailed;
    attributes = file->attributes;
    NVCRecordHeader root{};
    if ((attributes & OpenCreate) && header) {
        if (file->Write(header, sizeof *header) != sizeof *header) {
            Trace(kHeaderWriteFailed);
            return krtErrorFailed;
        }
        header_ = *header;
        if (!PushFrame(true, file->GetLargePosition(), root)) return krtErrorFailed;
        return krtErrorSuccess;
    }
    attributes &= ~std::uint32_t{OpenCreate};
    if (file->Read(&header_, sizeof header_) != sizeof header_) {
        Trace(kHeaderReadFailed);
        return krtErrorFailed;
    }
    if (header_.reserved != 0 || std::memcmp(header_.magic, kMagic, sizeof kMagic) != 0) {
        Trace(kHeaderInvalid);
        return krtErrorFailed;
    }
    // The stored root length is not trusted: the root runs to the end of the
    // underlying object.
    const std::uint64_t bodyStart = file->GetLargePosition();
    const std::uint64_t end = file->GetLargeLength();
    root.length = end > bodyStart ? end - bodyStart : 0;
    if (!PushFrame(false, bodyStart, root)) return krtErrorFailed;
    KnowUnderlyingPosition(bodyStart);
    return krtErrorSuccess;
}

void NVCFile::Close() {
    if (underlying_) {
        while (top_) {
            if (AscendRecord() != krtErrorSuccess) break;
        }
    }
    while (top_) PopFrame();
    delete ownedUnderlying_;
    ownedUnderlying_ = nullptr;
    underlying_ = nullptr;
    positionKnown_ = false;
}

bool NVCFile::PushFrame(bool writing, std::uint64_t bodyStart, const NVCRecordHeader& record, bool cut) {
    RecordFrame* frame = new (std::nothrow) RecordFrame{top_, writing, bodyStart, record, cut};
    if (!frame) return false;
    top_ = frame;
    return true;
}

void NVCFile::PopFrame() {
    RecordFrame* frame = top_;
    top_ = frame->next;
    delete frame;
}

std::uint32_t NVCFile::GetRecordDepth() const {
    std::uint32_t depth = 0;
    for (const RecordFrame* frame = top_; frame; frame = frame->next) ++depth;
    return depth;
}

const std::uint8_t* NVCFile::GetRecordId() const { return top_ ? top_->record.id : nullptr; }

bool NVCFile::IsRecordCut() const { return top_ && top_->cut; }

std::uint64_t NVCFile::UnderlyingPosition() {
    if (positionKnown_) return knownPosition_;
    const std::uint64_t absolute = underlying_->GetLargePosition();
    KnowUnderlyingPosition(absolute);
    return absolute;
}

void NVCFile::KnowUnderlyingPosition(std::uint64_t absolute) {
    knownPosition_ = absolute;
    positionKnown_ = !IsWriteMode();
}

std::uint64_t NVCFile::SeekUnderlying(std::uint64_t absolute) {
    const std::uint64_t reached = underlying_->SeekLarge(static_cast<std::int64_t>(absolute), FromBegin);
    KnowUnderlyingPosition(reached);
    return reached;
}

// The underlying position relative to the body of the innermost record; 0
// when the underlying object stands before that body (it never does unless
// the underlying object failed a seek).
std::uint64_t NVCFile::RelativePosition() {
    const std::uint64_t absolute = UnderlyingPosition();
    return absolute > top_->bodyStart ? absolute - top_->bodyStart : 0;
}

// `count` cut so that a transfer ends at the end of the innermost record.
std::uint64_t NVCFile::CutToRecord(std::uint32_t count) {
    const std::uint64_t position = RelativePosition();
    const std::uint64_t remaining = top_->record.length > position ? top_->record.length - position : 0;
    return count < remaining ? count : remaining;
}

// ---------------------------------------------------------------------------
// Records

KRTError NVCFile::DescendRecord(const void* id) {
    if (!top_) return krtErrorFailed;
    if (IsWriteMode()) {
        if (!id) return krtErrorFailed;
        NVCRecordHeader record{};
        std::memcpy(record.id, id, sizeof record.id);
        if (underlying_->Write(&record, sizeof record) != sizeof record) return krtErrorFailed;
        return PushFrame(true, underlying_->GetLargePosition(), record) ? krtErrorSuccess : krtErrorFailed;
    }
    const std::uint64_t enclosingEnd = SaturatingAdd(top_->bodyStart, top_->record.length);
    for (;;) {
        NVCRecordHeader record;
        if (NVCFile::Read(&record, sizeof record) != sizeof record) return krtErrorFailed;
        const std::uint64_t bodyStart = UnderlyingPosition();
        const std::uint64_t room = enclosingEnd > bodyStart ? enclosingEnd - bodyStart : 0;
        if (id && std::memcmp(record.id, id, sizeof record.id) != 0) {
            // A body that runs to (or claims to run past) the end of the
            // enclosing record leaves no further record to look at.
            if (record.length >= room) {
                NVCFile::SeekLarge(0, FromEnd);
                return krtErrorFailed;
            }
            const std::uint64_t next = bodyStart + record.length;
            if (SeekUnderlying(next) != next) return krtErrorFailed;
            continue;
        }
        // A record never reaches past the end of the record that holds it: a
        // damaged length is cut there, so no read through this record can
        // leave the enclosing one. All ones is the same rule by definition.
        const bool cut = record.length > room && record.length != nvcLengthToEnd;
        if (record.length > room) record.length = room;
        return PushFrame(false, bodyStart, record, cut) ? krtErrorSuccess : krtErrorFailed;
    }
}

KRTError NVCFile::AscendRecord() {
    if (!top_) return krtErrorSuccess;
    if (top_->writing) {
        const std::uint64_t position = RelativePosition();
        if (position > top_->record.length) top_->record.length = position;
        if (top_->bodyStart >= sizeof(NVCRecordHeader)) {
            underlying_->SeekLarge(static_cast<std::int64_t>(top_->bodyStart - sizeof(NVCRecordHeader)), FromBegin);
            underlying_->Write(&top_->record, sizeof top_->record);
        }
    }
    NVCFile::SeekLarge(static_cast<std::int64_t>(top_->record.length), FromBegin);
    PopFrame();
    return krtErrorSuccess;
}

// ---------------------------------------------------------------------------
// Transfers and positions, relative to the innermost record

std::uint32_t NVCFile::Read(void* buffer, std::uint32_t count) {
    if (!top_) return 0;
    const auto cut = static_cast<std::uint32_t>(CutToRecord(count));
    const std::uint32_t got = underlying_->Read(buffer, cut);
    if (positionKnown_) knownPosition_ += got;
    return got;
}

std::uint32_t NVCFile::ReadThrough(void* buffer, std::uint32_t count) {
    if (!underlying_) return 0;
    const std::uint32_t got = underlying_->Read(buffer, count);
    if (positionKnown_) knownPosition_ += got;
    return got;
}

std::uint32_t NVCFile::Write(const void* buffer, std::uint32_t count) {
    if (!top_) return 0;
    // Inside a record that is read, a write never passes the record's end.
    if (!IsWriteMode()) count = static_cast<std::uint32_t>(CutToRecord(count));
    const std::uint32_t written = underlying_->Write(buffer, count);
    if (positionKnown_) knownPosition_ += written;
    return written;
}

std::uint64_t NVCFile::SeekLarge(std::int64_t distance, int origin) {
    if (!top_) return 0;
    RecordFrame& frame = *top_;
    const std::uint64_t position = RelativePosition();
    if (frame.writing && position > frame.record.length) frame.record.length = position;
    std::uint64_t base = 0;
    if (origin == FromCurrent)
        base = position;
    else if (origin == FromEnd)
        base = frame.record.length;
    // A target before the body's start is taken as the start: a seek never
    // leaves the record backwards.
    std::uint64_t target;
    if (distance < 0) {
        const std::uint64_t back = 0 - static_cast<std::uint64_t>(distance);
        target = base > back ? base - back : 0;
    } else {
        target = SaturatingAdd(base, static_cast<std::uint64_t>(distance));
    }
    if (target > frame.record.length) {
        if (frame.writing)
            frame.record.length = target;
        else
            target = frame.record.length;
    }
    const std::uint64_t absolute = SeekUnderlying(SaturatingAdd(frame.bodyStart, target));
    return absolute > frame.bodyStart ? absolute - frame.bodyStart : 0;
}

std::uint32_t NVCFile::Seek(std::int32_t distance, int origin) {
    return static_cast<std::uint32_t>(NVCFile::SeekLarge(distance, origin));
}

std::uint64_t NVCFile::GetLargePosition() { return top_ ? RelativePosition() : 0; }

std::uint32_t NVCFile::GetPosition() { return static_cast<std::uint32_t>(NVCFile::GetLargePosition()); }

std::uint64_t NVCFile::GetLargeLength() { return top_ ? top_->record.length : 0; }

std::uint32_t NVCFile::GetLength() { return static_cast<std::uint32_t>(NVCFile::GetLargeLength()); }

KRTError NVCFile::SetEndOfFile() {
    if (!top_) return krtErrorFailed;
    top_->record.length = RelativePosition();
    return underlying_->SetEndOfFile();
}

// ---------------------------------------------------------------------------
// Duplicate

KRTFileObject* NVCFile::Duplicate() {
    if (!underlying_) return nullptr;
    KRTFileObject* file = underlying_->Duplicate();
    if (!file) return nullptr;
    NVCFile* copy = new NVCFile;
    if (!copy) {
        delete file;
        return nullptr;
    }
    file->SeekLarge(static_cast<std::int64_t>(UnderlyingPosition()), FromBegin);
    copy->underlying_ = file;
    copy->ownedUnderlying_ = file;
    copy->attributes = attributes;
    copy->header_ = header_;
    // Rebuild the stack bottom first so the copy's frames keep their order.
    std::uint32_t depth = GetRecordDepth();
    for (std::uint32_t level = depth; level-- > 0;) {
        const RecordFrame* frame = top_;
        for (std::uint32_t i = 0; i < level; ++i) frame = frame->next;
        if (!copy->PushFrame(frame->writing, frame->bodyStart, frame->record, frame->cut)) {
            // Drop the partial stack without writing anything back.
            while (copy->top_) copy->PopFrame();
            delete copy;
            return nullptr;
        }
    }
    return copy;
}
