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
#include "platform/file.h"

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

// The file as the bottom stage of a writing chain, through its stream view.
class FileSinkStage final : public EntryEncodeStage {
public:
    explicit FileSinkStage(KRTFileObject* file) : view_(file) {}
    std::uint32_t Write(const void* buffer, std::uint32_t count) override { return view_.Write(buffer, count); }
    bool Finish() override { return true; }

private:
    SKRTFileInterface view_;
};

// An ORVASEncodeContext as a stage: its byte encoder, its output going into
// the stage beneath.
class EncodeContextStage final : public EntryEncodeStage {
public:
    explicit EncodeContextStage(MBase::SOutputStream* sink)
        : context_(Own(new ORVASEncodeContext(EntryEncodeChain::kOutputBufferSize))) {
        if (context_) context_->SetSinkStream(sink);
    }
    // Each fails when the context has no output buffer or its coder's
    // tables or key cannot be allocated.
    bool BeginOrvas(ORVAS::OrvasParser* parser) { return context_->BeginOrvasEncoding(parser) == krtErrorSuccess; }
    bool BeginBshf(const char* password) { return context_->BeginBshfEncoding(password) == krtErrorSuccess; }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        return context_->EncodeBytes(buffer, count);
    }
    bool Finish() override { return context_->FinishEncoding() == krtErrorSuccess; }
    bool Exists() const { return context_ != nullptr; }

private:
    std::unique_ptr<ORVASEncodeContext> context_;
};

// The crypt32 encipherer as a stage; finishing writes its last block.
class EncryptStage final : public EntryEncodeStage {
public:
    explicit EncryptStage(MBase::SOutputStream* sink) : stream_(Own(new ORVAS::MGLEncrypt32OutputStream(sink))) {}
    ORVAS::MGLEncrypt32OutputStream* Get() const { return stream_.get(); }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override { return stream_->Write(buffer, count); }
    bool Finish() override { return stream_->Flush() == krtErrorSuccess; }

private:
    std::unique_ptr<ORVAS::MGLEncrypt32OutputStream> stream_;
};

// The ORVAS encoder of the stream family with the bit stream it writes into
// the stage beneath, as one stage: finished (and deleted) before its bit
// stream.
class OrvasNEncodeStage final : public EntryEncodeStage {
public:
    explicit OrvasNEncodeStage(MBase::SOutputStream* sink)
        : bits_(Own(new ORVAS::MGLEncodeBitStream(sink, EntryEncodeChain::kOutputBufferSize))),
          encoder_(bits_ && !bits_->HasFailed() ? Own(new ORVAS::MGLORVASNEncodeContext(bits_.get())) : nullptr) {}
    bool Begin(ORVAS::OrvasParser* parser) { return encoder_ && encoder_->BeginEncoding(parser) == krtErrorSuccess; }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override { return encoder_->Write(buffer, count); }
    bool Finish() override {
        const bool finished = encoder_->FinishEncoding() == krtErrorSuccess;
        return bits_->Flush() == krtErrorSuccess && finished;
    }

private:
    std::unique_ptr<ORVAS::MGLEncodeBitStream> bits_;  // declared first: destroyed last
    std::unique_ptr<ORVAS::MGLORVASNEncodeContext> encoder_;
};

// The CRC-32 of the bytes handed in, as the top stage of the crypt32 types.
class CrcStage final : public EntryEncodeStage {
public:
    explicit CrcStage(MBase::SOutputStream* sink) : stream_(Own(new MirelCL::CRC32OutputStream(sink))) {}
    const MirelCL::CRC32OutputStream* Get() const { return stream_.get(); }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override { return stream_->Write(buffer, count); }
    bool Finish() override { return true; }

private:
    std::unique_ptr<MirelCL::CRC32OutputStream> stream_;
};

}  // namespace

// ---------------------------------------------------------------------------
// SystemErrorWatch, SKRTFileInterface and ContainerBodySource

SystemErrorWatch::SystemErrorWatch() { plat::FileSetLastError(0); }

Status SystemErrorWatch::Reason(StatusCode otherwise, StatusCode systemFailure) const {
    const std::uint32_t error = plat::FileGetLastError();
    return error != 0 ? StatusFromSystemError(error, systemFailure) : Status{otherwise};
}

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
    const auto fail = [this]() {
        Release();
        return krtErrorFailed;
    };
    const std::uint32_t type = entry.encodeType;
    if (!file || !IsKnownDecodedType(type)) return fail();
    const bool orvas = type == archiveEncodeOrvasCode || type == archiveEncodeOrvasCrypt ||
                       type == archiveEncodeOrvasCrypt32;
    if (orvas && level > 0) {
        parser_ = ORVAS::MakeOrvasParser(level);
        if (!parser_) return fail();
    }
    if (!Push(Own(new FileSinkStage(file)))) return fail();
    if (type == archiveEncodeBshfCrypt || type == archiveEncodeOrvasCrypt) {
        auto bshf = Own(new EncodeContextStage(Top()));
        if (!bshf || !bshf->Exists() || !bshf->BeginBshf(password)) return fail();
        Push(std::move(bshf));
    }
    if (type == archiveEncodeOrvasCode || type == archiveEncodeOrvasCrypt) {
        auto coder = Own(new EncodeContextStage(Top()));
        if (!coder || !coder->Exists() || !coder->BeginOrvas(parser_.get())) return fail();
        Push(std::move(coder));
    }
    if (EntryHasCrc(type)) {
        if (!entry.SetExtra(nullptr, 8)) return fail();
        auto encrypt = Own(new EncryptStage(Top()));
        if (!encrypt || !encrypt->Get() || SetKeyText(*encrypt->Get(), password) != krtErrorSuccess) return fail();
        if (multiplierSeed) {
            MirelCL::MCLRandomizer randomizer(*multiplierSeed);
            krtStore32(entry.extra + 4, encrypt->Get()->GenerateMultiplier(randomizer));
        } else {
            krtStore32(entry.extra + 4, encrypt->Get()->GenerateMultiplier());
        }
        Push(std::move(encrypt));
        if (type == archiveEncodeOrvasCrypt32) {
            auto coder = Own(new OrvasNEncodeStage(Top()));
            if (!coder || !coder->Begin(parser_.get())) return fail();
            Push(std::move(coder));
        }
        auto crc = Own(new CrcStage(Top()));
        if (!crc || !crc->Get()) return fail();
        crc_ = crc->Get();
        Push(std::move(crc));
    }
    return krtErrorSuccess;
}

bool EntryEncodeChain::Push(std::unique_ptr<EntryEncodeStage> stage) {
    if (!stage || depth_ == kMaxStages) return false;
    stages_[depth_++] = std::move(stage);
    return true;
}

std::uint32_t EntryEncodeChain::Write(const void* buffer, std::uint32_t count) {
    if (!IsBuilt() || failed_ || count == 0) return 0;
    const std::uint32_t accepted = Top()->Write(buffer, count);
    if (accepted != count) failed_ = true;
    return accepted;
}

KRTError EntryEncodeChain::Finish(ArchiveEntryInfo& entry) {
    bool ok = IsBuilt() && !failed_;
    // Top first: each stage's last output goes into the stage beneath, which
    // is finished after it. Every stage is finished, failed or not.
    for (std::uint32_t i = depth_; i-- > 0;) {
        if (!stages_[i]->Finish()) ok = false;
    }
    if (crc_ && entry.extraLength >= 8 && entry.extra) krtStore32(entry.extra, ~crc_->crc);
    Release();
    return ok ? krtErrorSuccess : krtErrorFailed;
}

void EntryEncodeChain::Release() {
    crc_ = nullptr;
    while (depth_ != 0) stages_[--depth_].reset();
    parser_.reset();  // after the encoders that used it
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
