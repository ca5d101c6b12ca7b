// Building, running and releasing the codec chains of archive entries.
#include "archive/entry_codec.h"

#include <new>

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

}  // namespace

// ---------------------------------------------------------------------------
// SKRTFileInterface

std::uint32_t SKRTFileInterface::Read(void* buffer, std::uint32_t count) {
    return file_ && count ? file_->Read(buffer, count) : 0;
}

std::uint32_t SKRTFileInterface::Write(const void* buffer, std::uint32_t count) {
    return file_ && count ? file_->Write(buffer, count) : 0;
}

bool EntryHasXorChecksum(std::uint32_t encodeType) {
    return encodeType == archiveEncodeOrvasCode || encodeType == archiveEncodeBshfCrypt ||
           encodeType == archiveEncodeOrvasCrypt;
}

bool EntryHasCrc(std::uint32_t encodeType) {
    return encodeType == archiveEncodeCrypt32 || encodeType == archiveEncodeOrvasCrypt32;
}

// ---------------------------------------------------------------------------
// Reading

KRTError EntryDecodeChain::Build(const ArchiveEntryInfo& entry, KRTFileObject* file, const char* password) {
    Release();
    if (!file) return krtErrorFailed;
    const std::uint32_t type = entry.encodeType;
    bool built = false;
    if (type == archiveEncodeBshfCrypt || type == archiveEncodeOrvasCrypt) {
        bshfReader_ = new ORVASDecodeContext(kInputBufferSize);
        if (bshfReader_) {
            bshfReader_->SetSourceFile(file);
            built = bshfReader_->BeginBshfDecoding(password) == krtErrorSuccess;
        }
        top_ = Top::Bshf;
    }
    if (type == archiveEncodeOrvasCode || (type == archiveEncodeOrvasCrypt && built)) {
        orvasReader_ = new ORVASDecodeContext(kInputBufferSize);
        built = false;
        if (orvasReader_) {
            if (bshfReader_)
                orvasReader_->SetSourceContext(bshfReader_);
            else
                orvasReader_->SetSourceFile(file);
            built = orvasReader_->BeginOrvasDecoding() == krtErrorSuccess;
        }
        top_ = Top::Orvas;
    }
    if (EntryHasCrc(type)) {
        top_ = Top::Crc;
        // Without its 8 bytes of extra information the entry has no
        // multiplier: there is nothing to decipher with.
        if (entry.extraLength >= 8 && entry.extra) {
            storedCrc_ = krtLoad32(entry.extra);
            fileAdapter_ = new SKRTFileInterface(file);
            decryptStream_ = fileAdapter_ ? new ORVAS::MGLDecrypt32InputStream(fileAdapter_) : nullptr;
            if (decryptStream_ && SetKeyText(*decryptStream_, password) == krtErrorSuccess) {
                decryptStream_->SetStoredMultiplier(krtLoad32(entry.extra + 4));
                MBase::SInputStream* plain = decryptStream_;
                built = true;
                if (type == archiveEncodeOrvasCrypt32) {
                    bitStream_ = new ORVAS::MGLDecodeBitStream(decryptStream_, kInputBufferSize);
                    orvasNReader_ = bitStream_ ? new MGLORVASNDecodeContext(bitStream_) : nullptr;
                    built = orvasNReader_ && orvasNReader_->BeginDecoding() == krtErrorSuccess;
                    plain = orvasNReader_;
                }
                if (built) {
                    crcStream_ = new MirelCL::CRC32InputStream(plain, MirelCL::kCRC32Start);
                    built = crcStream_ != nullptr;
                }
            }
        }
    }
    if (!built) {
        Release();
        return krtErrorFailed;
    }
    return krtErrorSuccess;
}

std::uint32_t EntryDecodeChain::Read(void* buffer, std::uint32_t count) {
    switch (top_) {
        case Top::Orvas:
            return orvasReader_->DecodeOrvasBytes(buffer, count);
        case Top::Bshf:
            return bshfReader_->DecodeBshfBytes(buffer, count);
        case Top::Crc:
            return crcStream_->Read(buffer, count);
        case Top::None:
            break;
    }
    return 0;
}

bool EntryDecodeChain::CrcMatches() const { return crcStream_ && ~crcStream_->crc == storedCrc_; }

void EntryDecodeChain::Release() {
    delete crcStream_;
    delete orvasNReader_;
    delete bitStream_;
    delete decryptStream_;
    delete fileAdapter_;
    delete orvasReader_;
    delete bshfReader_;
    crcStream_ = nullptr;
    orvasNReader_ = nullptr;
    bitStream_ = nullptr;
    decryptStream_ = nullptr;
    fileAdapter_ = nullptr;
    orvasReader_ = nullptr;
    bshfReader_ = nullptr;
    top_ = Top::None;
    storedCrc_ = 0;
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
