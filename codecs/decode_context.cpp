// ORVASDecodeContext: buffered word input, chaining, and the ORVAS decoder
// with range decoder A (one-step normalisation).
#include "codecs/decode_context.h"

#include <bit>

#include "codecs/bshf.h"
#include "codecs/codec_trace.h"
#include "codecs/orvas_model.h"
#include "codecs/word_input.h"
#include "foundation/heap/heap.h"

// Turns buffered input into 32-bit words, bits and finally decoded symbols. Bytes come from the
// single selected source through ReadNextData, EnsureWord loads them a word at a time, and
// TakeBits and DecodeIndex consume the word from its top. BeginOrvasDecoding primes the range
// decoder with 32 bits, so a source has to be set before it. Contexts chain because DecodeBytes of
// one can serve as ReadNextData of the next. Failures are recorded once in the status and
// otherwise show as short counts or negative indices.
ORVASDecodeContext::ORVASDecodeContext(std::uint32_t bufferSize) {
    const std::uint32_t size = ORVAS::RoundBufferSize(bufferSize);
    if (size != 0) buffer_ = static_cast<std::uint8_t*>(krtHeapAllocate(krtGetGlobalHeap(), size, 0));
    // Without a buffer every fetch reports the end of the input.
    bufferSize_ = buffer_ ? size : 0;
    readPointer_ = buffer_;
}

ORVASDecodeContext::~ORVASDecodeContext() {
    if (buffer_) krtHeapFree(krtGetGlobalHeap(), buffer_, 0);
    ORVAS::DeleteOrvasState(orvas_);
    delete bshf_;
}

// Switching the source does not discard input: bytes and bits already buffered are used up before
// the new source is asked.
void ORVASDecodeContext::SetSourceFile(KRTFileObject* file) {
    sourceFile_ = file;
    sourceContext_ = nullptr;
    sourceStream_ = nullptr;
}

void ORVASDecodeContext::SetSourceContext(ORVASDecodeContext* context) {
    sourceContext_ = context;
    sourceFile_ = nullptr;
    sourceStream_ = nullptr;
}

void ORVASDecodeContext::SetSourceStream(MBase::SInputStream* stream) {
    sourceStream_ = stream;
    sourceFile_ = nullptr;
    sourceContext_ = nullptr;
}

// The setters keep at most one source non-null, so the order of these tests does not matter. A
// return of 0 is taken as the end of input.
std::uint32_t ORVASDecodeContext::ReadNextData(void* buffer, std::uint32_t size) {
    if (sourceFile_) return sourceFile_->Read(buffer, size);
    if (sourceContext_) return sourceContext_->DecodeBytes(buffer, size);
    if (sourceStream_) return sourceStream_->Read(buffer, size);
    // "警告：ReadNextData 関数がオーバーライドされていません。\n"
    ORVASTrace("\x8C\x78\x8D\x90\x81\x46ReadNextData \x8A\xD6\x90\x94\x82\xAA\x83\x49\x81\x5B\x83\x6F\x81\x5B"
               "\x83\x89\x83\x43\x83\x68\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42\n");
    return 0;
}

bool ORVASDecodeContext::EnsureWord() {
    if (bitsLeft_ != 0) return true;
    if (bytesLeft_ == 0) {
        // The buffer is refilled only when wholly consumed, so each fetch starts at its beginning.
        // No end flag is kept: after a fetch of 0 the next call asks the source again.
        readPointer_ = buffer_;
        const std::uint32_t delivered = bufferSize_ ? ReadNextData(buffer_, bufferSize_) : 0;
        bytesLeft_ = ORVAS::PadToWord(buffer_, bufferSize_, delivered);
        if (bytesLeft_ == 0) return false;
    }
    currentWord_ = ORVAS::LoadWord(readPointer_);
    readPointer_ += 4;
    // Padding keeps the byte count a multiple of 4, so this cannot wrap below zero.
    bytesLeft_ -= 4;
    bitsLeft_ = 32;
    return true;
}

bool ORVASDecodeContext::TakeBits(std::uint32_t n, std::uint32_t& value) {
    // A failed take restores the bit position. The bytes a fetch brought in
    // stay buffered, which cannot matter: a fetch fails only when nothing
    // further came in.
    const std::uint32_t savedWord = currentWord_;
    const std::uint32_t savedBits = bitsLeft_;
    const std::uint8_t* savedPointer = readPointer_;
    const std::uint32_t savedBytes = bytesLeft_;
    std::uint32_t result = 0;
    // Runs at most twice for n up to 32. With 12 bits wanted and 4 left, the first pass takes
    // those 4 and the second shifts them up by 8 and adds the top 8 bits of the next word.
    while (n > 0) {
        if (!EnsureWord()) {
            currentWord_ = savedWord;
            bitsLeft_ = savedBits;
            readPointer_ = savedPointer;
            bytesLeft_ = savedBytes;
            return false;
        }
        const std::uint32_t take = n < bitsLeft_ ? n : bitsLeft_;
        // Shifts by 32 are undefined: a whole word is taken as it is.
        result = take == 32 ? currentWord_ : (result << take) | (currentWord_ >> (32 - take));
        currentWord_ = take == 32 ? 0 : currentWord_ << take;
        bitsLeft_ -= take;
        n -= take;
    }
    // Written only on success; after a failure the caller's variable is unchanged.
    value = result;
    return true;
}

// A result of 0 can be data or a failure; code that has to tell them apart uses TakeBits.
std::uint32_t ORVASDecodeContext::ReadBits(std::uint32_t n) {
    if (n == 0 || n > 32) return 0;
    std::uint32_t value = 0;
    return TakeBits(n, value) ? value : 0;
}

KRTError ORVASDecodeContext::BeginOrvasDecoding() {
    // The state is allocated once and reused by later begins.
    if (!orvas_) orvas_ = ORVAS::NewOrvasState();
    if (!orvas_) {
        byteDecoder_ = ByteDecoder::None;
        return krtErrorFailed;
    }
    ORVAS::ResetForDecoding(*orvas_);
    status_ = {};
    // Reading continues at the current bit position. Input that is too short gives code 0 here
    // without an error; the shortage is reported when a symbol is decoded.
    code_ = ReadBits(32);
    range_ = 0xFFFF;
    overrun_ = 0;
    ORVAS::ResetHistory(*orvas_);
    byteDecoder_ = ByteDecoder::Orvas;
    return krtErrorSuccess;
}

std::uint32_t ORVASDecodeContext::DecodeOrvasBytes(void* buffer, std::uint32_t count) {
    if (!orvas_ || byteDecoder_ != ByteDecoder::Orvas) return 0;
    return ORVAS::DecodeOrvasBytes(*orvas_, *this, static_cast<std::uint8_t*>(buffer), count);
}

bool ORVASDecodeContext::HasEnded() const { return byteDecoder_ == ByteDecoder::Orvas && orvas_ && orvas_->ended; }

std::uint32_t ORVASDecodeContext::DecodeBytes(void* buffer, std::uint32_t count) {
    switch (byteDecoder_) {
        case ByteDecoder::Orvas:
            return DecodeOrvasBytes(buffer, count);
        case ByteDecoder::Bshf:
            return DecodeBshfBytes(buffer, count);
        case ByteDecoder::None:
            break;
    }
    return 0;
}

std::int32_t ORVASDecodeContext::Fail(StatusCode code) {
    // Later failures are often consequences of the first, so they do not replace it.
    if (status_.Ok()) status_ = Status{code};
    return -1;
}

std::int32_t ORVASDecodeContext::DecodeIndex(ORVAS::SymbolModel& model) {
    // A range of 0 is left only by a failed symbol; it stays a failure.
    if (range_ == 0) return Fail(StatusCode::CheckFailed);
    const std::uint32_t total = model.total;
    // The entry holding v = (code * total mod 2^32) / range.
    if (bitsLeft_ == 0 && !EnsureWord()) return Fail(StatusCode::Truncated);
    // FindCumulativeScaled sets this to the sum of the occurrences before the entry it finds.
    std::uint32_t cum = 0;
    const std::uint32_t i = ORVAS::FindCumulativeScaled(model, code_ * total, range_, cum);
    if (i == model.count) return Fail(StatusCode::CheckFailed);
    // range <= 0xFFFF and cum, occurrence < total < 2^14: products fit 32 bits.
    const std::uint32_t low = (range_ * cum + total - 1) / total;
    // `low` was rounded up from the old range, so it has to be computed before the range is
    // narrowed. With range 65535, total 4, cum 1 and occurrence 2, low is 16384 and the new range
    // 32767.
    code_ -= low;
    range_ = range_ * model.symbols[i].occurrence / total;
    if (range_ == 0) return Fail(StatusCode::CheckFailed);
    // Brings the range back to 0x8000..0xFFFF: 32767 has 15 bits, so the shift is 1 and the range
    // becomes 65534. The zero test above is needed because a range of 0 has no top bit to align.
    const std::uint32_t shift = 15u - static_cast<std::uint32_t>(std::bit_width(range_) - 1);
    if (shift != 0 && shift <= bitsLeft_) {
        // 1 <= shift <= 15: the bits are in the current word.
        range_ <<= shift;
        code_ = (code_ << shift) | (currentWord_ >> (32 - shift));
        currentWord_ <<= shift;
        bitsLeft_ -= shift;
    } else if (shift != 0) {
        // The needed bits cross into the next word, or the current word is empty, so TakeBits
        // joins the pieces.
        std::uint32_t bits = 0;
        if (!TakeBits(shift, bits)) {
            overrun_ += 32;
            return Fail(StatusCode::Truncated);
        }
        range_ <<= shift;
        code_ = (code_ << shift) | bits;
    }
    return static_cast<std::int32_t>(i);
}

std::int32_t ORVASDecodeContext::DecodeSymbol(ORVAS::SymbolModel& model) {
    const std::int32_t index = DecodeIndex(model);
    if (index < 0) return ORVAS::kDecodeFailed;
    // Read before CountSymbol changes the model, so the result is the symbol as it stood when
    // decoded. Counting each decoded symbol keeps the adaptive model in step with the encoder's.
    const std::int32_t symbol = model.symbols[index].symbol;
    ORVAS::CountSymbol(model, static_cast<std::uint32_t>(index));
    return symbol;
}
