// Building, running and releasing the codec chains of archive entries.
#include "archive/entry_codec.h"

#include <new>
#include <utility>

#include "archive/container.h"

#include "codecs/arithmetic_decoder.h"
#include "codecs/arithmetic_encoder.h"
#include "codecs/bit_stream.h"
#include "codecs/crc32.h"
#include "codecs/crypt32_stream.h"
#include "codecs/decode_context.h"
#include "codecs/encode_bit_stream.h"
#include "codecs/encode_context.h"
#include "codecs/randomizer.h"
#include "foundation/memory/byte_order.h"
#include "foundation/string/string.h"

namespace {

// The crypt32 key text: the 8-bit password as UTF-16 (system code page);
// the context turns it into UTF-8. No password is an empty key text.
KRTError SetKeyText(ORVAS::MGLSimpleCrypt32Context& context, const char* password) {
    if (!password || !*password) return context.SetKey(nullptr);
    const EWideString wide(password, -1);
    if (wide.GetLength() == 0) return krtErrorFailed;  // the conversion ran out of memory
    return context.SetKey(wide.GetText(), static_cast<int>(wide.GetLength()));
}

// Engine objects come from the global heap and are null when it runs out;
// this takes one into an owner either way.
template <class T>
std::unique_ptr<T> Own(T* object) {
    return std::unique_ptr<T>(object);
}

// Why a decoder stage gave fewer bytes than its entry holds: the decoder's
// own reason; else, when it met its end mark, CheckFailed: the coded data
// end before the listed size, which a cut file (the input runs out) never
// gives, but damaged data do.
Status StoppedShort(Status decoder, bool ended) {
    if (!decoder.Ok()) return decoder;
    return ended ? Status{StatusCode::CheckFailed} : Status{};
}

// A codec stream of its own (decipherer, CRC-32) as a stage; it never stops
// short on its own account.
template <class Stream>
class StreamStage final : public EntryDecodeStage {
public:
    explicit StreamStage(MBase::SInputStream* source) : stream_(Own(new Stream(source))) {}
    Stream* Get() const { return stream_.get(); }
    std::uint32_t Read(void* buffer, std::uint32_t count) override { return stream_->Read(buffer, count); }
    Status GetStatus() const override { return {}; }

private:
    std::unique_ptr<Stream> stream_;
};

// An ORVASDecodeContext as a stage: its byte decoder's output, its input the
// stage beneath.
class DecodeContextStage final : public EntryDecodeStage {
public:
    explicit DecodeContextStage(MBase::SInputStream* source)
        : context_(Own(new ORVASDecodeContext(EntryDecodeChain::kInputBufferSize))) {
        if (context_) context_->SetSourceStream(source);
    }
    // Begins the byte decoder: the ORVAS decoder reads its first 32 bits at
    // once; the BSHF decipherer reads nothing yet.
    bool BeginOrvas() { return context_->BeginOrvasDecoding() == krtErrorSuccess; }
    bool BeginBshf(const char* password) { return context_->BeginBshfDecoding(password) == krtErrorSuccess; }
    std::uint32_t Read(void* buffer, std::uint32_t count) override { return context_->DecodeBytes(buffer, count); }
    Status GetStatus() const override { return StoppedShort(context_->GetStatus(), context_->HasEnded()); }
    bool HasBuffer() const { return context_ && context_->HasInputBuffer(); }

private:
    std::unique_ptr<ORVASDecodeContext> context_;
};

// The ORVAS decoder of the stream family with the bit stream it reads from
// the stage beneath, as one stage; the decoder goes before its bit stream.
class OrvasNDecodeStage final : public EntryDecodeStage {
public:
    explicit OrvasNDecodeStage(MBase::SInputStream* source)
        : bits_(Own(new ORVAS::MGLDecodeBitStream(source, EntryDecodeChain::kInputBufferSize))),
          decoder_(bits_ ? Own(new MGLORVASNDecodeContext(bits_.get())) : nullptr) {}
    bool HasBuffer() const { return decoder_ && bits_->HasBuffer(); }
    // Reads the first 32 bits.
    bool Begin() { return decoder_->BeginDecoding() == krtErrorSuccess; }
    std::uint32_t Read(void* buffer, std::uint32_t count) override { return decoder_->Read(buffer, count); }
    Status GetStatus() const override { return StoppedShort(decoder_->GetStatus(), decoder_->HasEnded()); }

private:
    std::unique_ptr<ORVAS::MGLDecodeBitStream> bits_;  // declared first: destroyed last
    std::unique_ptr<MGLORVASNDecodeContext> decoder_;
};

}  // namespace

// ---------------------------------------------------------------------------
// SKRTFileInterface and ContainerBodySource

std::uint32_t SKRTFileInterface::Read(void* buffer, std::uint32_t count) {
    return file_ && count ? file_->Read(buffer, count) : 0;
}

std::uint32_t SKRTFileInterface::Write(const void* buffer, std::uint32_t count) {
    return file_ && count ? file_->Write(buffer, count) : 0;
}

std::uint32_t ContainerBodySource::Read(void* buffer, std::uint32_t count) {
    const SystemErrorWatch watch;
    const std::uint32_t got = container_.ReadThrough(buffer, count);
    if (got < count && status_.Ok()) status_ = watch.Reason(StatusCode::Truncated);
    return got;
}

bool EntryHasXorChecksum(std::uint32_t encodeType) {
    return encodeType == archiveEncodeOrvasCode || encodeType == archiveEncodeBshfCrypt ||
           encodeType == archiveEncodeOrvasCrypt;
}

bool EntryHasCrc(std::uint32_t encodeType) {
    return encodeType == archiveEncodeCrypt32 || encodeType == archiveEncodeOrvasCrypt32;
}

bool IsKnownDecodedType(std::uint32_t encodeType) {
    return encodeType == archiveEncodeBshfCrypt || EntryHasXorChecksum(encodeType) || EntryHasCrc(encodeType);
}

// ---------------------------------------------------------------------------
// Reading

Status EntryDecodeChain::Build(const ArchiveEntryInfo& entry, std::unique_ptr<EntryDecodeStage> source,
                               const char* password) {
    Release();
    const auto fail = [this](Status status) {
        Release();
        return status;
    };
    const Status noMemory{StatusCode::NoMemory};
    const std::uint32_t type = entry.encodeType;
    if (!IsKnownDecodedType(type)) return fail({StatusCode::UnsupportedType});
    if (!Push(std::move(source))) return fail(noMemory);
    if (type == archiveEncodeBshfCrypt || type == archiveEncodeOrvasCrypt) {
        auto bshf = Own(new DecodeContextStage(Top()));
        if (!bshf || !bshf->HasBuffer() || !bshf->BeginBshf(password)) return fail(noMemory);
        Push(std::move(bshf));
    }
    if (type == archiveEncodeOrvasCode || type == archiveEncodeOrvasCrypt) {
        auto orvas = Own(new DecodeContextStage(Top()));
        if (!orvas || !orvas->HasBuffer() || !orvas->BeginOrvas()) return fail(noMemory);
        Push(std::move(orvas));
    }
    if (EntryHasCrc(type)) {
        // Without its 8 bytes of extra information the entry has no
        // multiplier: there is nothing to decipher with.
        if (entry.extraLength < 8 || !entry.extra) return fail({StatusCode::Malformed});
        auto decrypt = Own(new StreamStage<ORVAS::MGLDecrypt32InputStream>(Top()));
        if (!decrypt || !decrypt->Get() || SetKeyText(*decrypt->Get(), password) != krtErrorSuccess)
            return fail(noMemory);
        decrypt->Get()->SetStoredMultiplier(krtLoad32(entry.extra + 4));
        keyFits_ = (decrypt->Get()->multiplier & 1u) != 0;
        Push(std::move(decrypt));
        if (type == archiveEncodeOrvasCrypt32) {
            auto orvas = Own(new OrvasNDecodeStage(Top()));
            if (!orvas || !orvas->HasBuffer() || !orvas->Begin()) return fail(noMemory);
            Push(std::move(orvas));
        }
        auto crc = Own(new StreamStage<MirelCL::CRC32InputStream>(Top()));
        if (!crc || !crc->Get()) return fail(noMemory);
        crc_ = crc->Get();
        storedCrc_ = krtLoad32(entry.extra);
        Push(std::move(crc));
    }
    return {};
}

bool EntryDecodeChain::Push(std::unique_ptr<EntryDecodeStage> stage) {
    if (!stage || depth_ == kMaxStages) return false;
    stages_[depth_++] = std::move(stage);
    return true;
}

std::uint32_t EntryDecodeChain::Read(void* buffer, std::uint32_t count) {
    MBase::SInputStream* top = Top();
    return top ? top->Read(buffer, count) : 0;
}

Status EntryDecodeChain::GetReadStatus() const {
    if (depth_ == 0) return {StatusCode::Truncated};
    // A failed system read is the cause, whatever the stages above made of
    // the missing bytes; the source's Truncated only says that the file
    // ended, which a decoder reading ahead reaches also on good data.
    const Status source = stages_[0]->GetStatus();
    const bool systemFailure = !source.Ok() && source.code != StatusCode::Truncated;
    Status reason = systemFailure ? source : Status{};
    for (std::uint32_t i = depth_; reason.Ok() && i-- > 1;) reason = stages_[i]->GetStatus();
    if (reason.Ok()) reason = Status{StatusCode::Truncated};
    if (!keyFits_ && !systemFailure) reason = Status{StatusCode::WrongPassword};
    return reason;
}

Status EntryDecodeChain::CheckCrc() const {
    if (crc_ && ~crc_->crc == storedCrc_) return {};
    return {keyFits_ ? StatusCode::CheckFailed : StatusCode::WrongPassword};
}

void EntryDecodeChain::Release() {
    crc_ = nullptr;
    storedCrc_ = 0;
    keyFits_ = true;
    while (depth_ != 0) stages_[--depth_].reset();
}

// ---------------------------------------------------------------------------
// Writing

KRTError EntryEncodeChain::Build(ArchiveEntryInfo& entry, KRTFileObject* file, const char* password, int level,
                                 const std::uint64_t* multiplierSeed) {
    Release();
    if (!file) return krtErrorFailed;
    const std::uint32_t type = entry.encodeType;
    const bool orvas = type == archiveEncodeOrvasCode || type == archiveEncodeOrvasCrypt ||
                       type == archiveEncodeOrvasCrypt32;
    if (orvas && level > 0) {
        parser_ = ORVAS::MakeOrvasParser(level);
        if (!parser_) return krtErrorFailed;
    }
    bool built = false;
    if (type == archiveEncodeBshfCrypt || type == archiveEncodeOrvasCrypt) {
        bshfWriter_ = new ORVASEncodeContext(kOutputBufferSize);
        if (bshfWriter_) {
            bshfWriter_->SetSinkFile(file);
            built = bshfWriter_->BeginBshfEncoding(password) == krtErrorSuccess;
        }
    }
    if (type == archiveEncodeOrvasCode || (type == archiveEncodeOrvasCrypt && built)) {
        orvasWriter_ = new ORVASEncodeContext(kOutputBufferSize);
        built = false;
        if (orvasWriter_) {
            if (bshfWriter_)
                orvasWriter_->SetSinkContext(bshfWriter_);
            else
                orvasWriter_->SetSinkFile(file);
            built = orvasWriter_->BeginOrvasEncoding(parser_.get()) == krtErrorSuccess;
        }
    }
    if (EntryHasCrc(type) && entry.SetExtra(nullptr, 8)) {
        fileAdapter_ = new SKRTFileInterface(file);
        encryptStream_ =
            fileAdapter_ ? new ORVAS::MGLEncrypt32OutputStream(fileAdapter_->GetOutputStream()) : nullptr;
        if (encryptStream_ && SetKeyText(*encryptStream_, password) == krtErrorSuccess) {
            if (multiplierSeed) {
                MirelCL::MCLRandomizer randomizer(*multiplierSeed);
                krtStore32(entry.extra + 4, encryptStream_->GenerateMultiplier(randomizer));
            } else {
                krtStore32(entry.extra + 4, encryptStream_->GenerateMultiplier());
            }
            MBase::SOutputStream* plain = encryptStream_;
            built = true;
            if (type == archiveEncodeOrvasCrypt32) {
                bitStream_ = new ORVAS::MGLEncodeBitStream(encryptStream_, kOutputBufferSize);
                orvasNWriter_ = bitStream_ && !bitStream_->HasFailed()
                                    ? new ORVAS::MGLORVASNEncodeContext(bitStream_)
                                    : nullptr;
                built = orvasNWriter_ && orvasNWriter_->BeginEncoding(parser_.get()) == krtErrorSuccess;
                plain = orvasNWriter_;
            }
            if (built) {
                crcStream_ = new MirelCL::CRC32OutputStream(plain, MirelCL::kCRC32Start);
                built = crcStream_ != nullptr;
            }
        }
    }
    if (!built) {
        Release();
        return krtErrorFailed;
    }
    built_ = true;
    return krtErrorSuccess;
}

std::uint32_t EntryEncodeChain::Write(const void* buffer, std::uint32_t count) {
    if (!built_ || failed_ || count == 0) return 0;
    std::uint32_t accepted = 0;
    if (crcStream_)
        accepted = crcStream_->Write(buffer, count);
    else if (orvasWriter_)
        accepted = orvasWriter_->EncodeBytes(buffer, count);
    else if (bshfWriter_)
        accepted = bshfWriter_->EncodeBytes(buffer, count);
    if (accepted != count) failed_ = true;
    return accepted;
}

KRTError EntryEncodeChain::Finish(ArchiveEntryInfo& entry) {
    bool ok = built_ && !failed_;
    if (built_) {
        if (orvasNWriter_ && orvasNWriter_->FinishEncoding() != krtErrorSuccess) ok = false;
        if (bitStream_ && bitStream_->Flush() != krtErrorSuccess) ok = false;
        if (encryptStream_ && encryptStream_->Flush() != krtErrorSuccess) ok = false;
        if (crcStream_ && entry.extraLength >= 8 && entry.extra) krtStore32(entry.extra, ~crcStream_->crc);
        if (orvasWriter_ && orvasWriter_->FinishEncoding() != krtErrorSuccess) ok = false;
        if (bshfWriter_ && bshfWriter_->FinishEncoding() != krtErrorSuccess) ok = false;
    }
    Release();
    return ok ? krtErrorSuccess : krtErrorFailed;
}

void EntryEncodeChain::Release() {
    delete crcStream_;
    delete orvasNWriter_;
    delete bitStream_;
    delete encryptStream_;
    delete fileAdapter_;
    delete orvasWriter_;
    delete bshfWriter_;
    crcStream_ = nullptr;
    orvasNWriter_ = nullptr;
    bitStream_ = nullptr;
    encryptStream_ = nullptr;
    fileAdapter_ = nullptr;
    orvasWriter_ = nullptr;
    bshfWriter_ = nullptr;
    parser_.reset();  // after the encoders that used it
    built_ = false;
    failed_ = false;
}

// ---------------------------------------------------------------------------
// The stored form of one entry

void EntryXorChecksum::Add(const void* bytes, std::uint32_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        sum[index] = static_cast<std::uint8_t>(sum[index] ^ p[i]);
        index = (index + 1) & 3u;
    }
}

KRTError EntryEncoder::Start(ArchiveEntryInfo& entry, KRTFileObject* file, const char* password, int level,
                             const std::uint64_t* multiplierSeed) {
    Release();
    if (chain_.Build(entry, file, password, level, multiplierSeed) != krtErrorSuccess) return krtErrorFailed;
    file_ = file;
    crc_ = chain_.HasCrc();
    return krtErrorSuccess;
}

std::uint32_t EntryEncoder::Write(const void* buffer, std::uint32_t count) {
    std::uint32_t accepted = chain_.Write(buffer, count);
    if (accepted > count) accepted = count;
    if (!crc_) checksum_.Add(buffer, accepted);
    delivered_ += accepted;
    return accepted;
}

KRTError EntryEncoder::Finish(ArchiveEntryInfo& entry) {
    bool ok = chain_.IsBuilt() && chain_.Finish(entry) == krtErrorSuccess;
    if (!crc_ && !(file_ && file_->Write(checksum_.sum, 4) == 4)) ok = false;
    entry.size = delivered_;
    Release();
    return ok ? krtErrorSuccess : krtErrorFailed;
}

void EntryEncoder::Release() {
    chain_.Release();
    file_ = nullptr;
    crc_ = false;
    checksum_.Reset();
    delivered_ = 0;
}
