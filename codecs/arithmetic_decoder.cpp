// Range decoder B and the ORVAS byte decoder of the stream family.
#include "codecs/arithmetic_decoder.h"

#include <bit>

#include "codecs/orvas_model.h"

namespace ORVAS {

void MGLORVASDecodeContext::StartRangeDecoder() {
    code_ = 0;
    for (std::uint32_t k = 0; bitStream_ && k < 32; ++k) {
        std::uint32_t bit = 0;
        if (!bitStream_->TakeBit(bit)) break;  // the bits taken so far
        code_ = (code_ << 1) | bit;
    }
    range_ = 0xFFFF;
    overrun_ = 0;
    status_ = {};
}

std::int32_t MGLORVASDecodeContext::DecodeIndex(SymbolModel& model) {
    if (range_ == 0 || !bitStream_) return Fail(StatusCode::CheckFailed);
    const std::uint32_t total = model.total;
    // The entry holding v = (total * code mod 2^32) / range. The walk of
    // decoder B keeps v and the running sum to 16 bits; a model's sums stay
    // below 2^16, so only v is cut, and only damaged input gives a v of 2^16
    // or more (found by division then).
    const std::uint32_t scaled = total * code_;
    std::uint32_t cum = 0;
    const std::uint32_t i = scaled / 65536u < range_
                                ? ORVAS::FindCumulativeScaled(model, scaled, range_, cum)
                                : ORVAS::FindCumulative(model, static_cast<std::uint16_t>(scaled / range_), cum);
    if (i == model.count) return Fail(StatusCode::CheckFailed);
    const std::uint32_t low = (cum * range_ + total - 1) / total;
    code_ -= low;
    range_ = model.symbols[i].occurrence * range_ / total;
    // The range stays at least 0x8000 * 1 / 8192 > 0 for every model, so the
    // loop below ends; it is checked all the same.
    if (range_ == 0) return Fail(StatusCode::CheckFailed);
    // range_ < 0x10000: the bits that bring bit 15 up, at once when the
    // current word holds them all.
    const std::uint32_t shift = 16u - static_cast<std::uint32_t>(std::bit_width(range_));
    if (shift != 0 && shift <= bitStream_->bitsLeft) {
        code_ = (code_ << shift) | (bitStream_->currentWord >> (32 - shift));
        bitStream_->currentWord <<= shift;
        bitStream_->bitsLeft -= shift;
        range_ <<= shift;
    }
    while ((range_ & 0x8000) == 0) {
        std::uint32_t bit = 0;
        if (!bitStream_->TakeBit(bit)) {
            if (++overrun_ >= 256) return Fail(StatusCode::Truncated);
        }
        code_ = 2 * code_ + bit;
        range_ *= 2;
    }
    code_ &= 0xFFFF;
    return static_cast<std::int32_t>(i);
}

std::int32_t MGLORVASDecodeContext::DecodeSymbol(SymbolModel& model) {
    const std::int32_t index = DecodeIndex(model);
    if (index < 0) return kDecodeFailed;
    const std::int32_t symbol = model.symbols[index].symbol;
    CountSymbol(model, static_cast<std::uint32_t>(index));
    return symbol;
}

}  // namespace ORVAS

MGLORVASNDecodeContext::MGLORVASNDecodeContext(ORVAS::MGLDecodeBitStream* bitStream)
    : ORVAS::MGLORVASDecodeContext(bitStream) {}

MGLORVASNDecodeContext::~MGLORVASNDecodeContext() { ORVAS::DeleteOrvasState(state_); }

KRTError MGLORVASNDecodeContext::BeginDecoding() {
    if (!state_) state_ = ORVAS::NewOrvasState();
    begun_ = state_ != nullptr;
    if (!begun_) return krtErrorFailed;
    ORVAS::ResetForDecoding(*state_);
    StartRangeDecoder();
    ORVAS::ResetHistory(*state_);
    return krtErrorSuccess;
}

std::uint32_t MGLORVASNDecodeContext::Read(void* buffer, std::uint32_t count) {
    if (!begun_) return 0;
    return ORVAS::DecodeOrvasBytes(*state_, *this, static_cast<std::uint8_t*>(buffer), count);
}

bool MGLORVASNDecodeContext::HasEnded() const { return begun_ && state_->ended; }
