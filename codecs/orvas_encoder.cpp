// The ORVAS encoder: range encoder with carry, the model side, the greedy
// parser and the input queue.
#include "codecs/orvas_encoder.h"

#include <bit>
#include <cstring>
#include <new>

namespace ORVAS {

// ---------------------------------------------------------------------------
// Copies as the decoder makes them

std::uint32_t CopyMatchLength(const OrvasState& s, std::uint32_t reference, const std::uint8_t* ahead,
                              std::uint32_t available) {
    std::uint32_t limit = available < kMaxCopyLength ? available : kMaxCopyLength;
    const std::uint8_t previous = s.history[static_cast<std::uint16_t>(s.historyPos - 1)];
    if (reference == 0) {
        std::uint32_t n = 0;
        while (n < limit && ahead[n] == previous) ++n;
        return n;
    }
    if (reference > kMaxReference) return 0;
    const std::uint32_t ring = (s.positionIndex[previous] - reference) & 255u;
    const std::uint32_t from = (s.positions[previous][ring] + 1u) & 0xFFFFu;
    // Byte k of the copy is history[from + k] until it reaches bytes the copy
    // itself produces: `distance` bytes back from the write position (65536
    // when it starts at the write position: the oldest byte of the ring).
    std::uint32_t distance = (s.historyPos - from) & 0xFFFFu;
    if (distance == 0) distance = 65536;
    std::uint32_t n = 0;
    while (n < limit) {
        const std::uint8_t x = n < distance ? s.history[(from + n) & 0xFFFFu] : ahead[n - distance];
        if (x != ahead[n]) break;
        ++n;
    }
    return n;
}

OrvasChoice GreedyOrvasParser::Choose(const OrvasState& s, const std::uint8_t* ahead, std::uint32_t available) {
    // The longest of the run and the copies (the first of equal length),
    // when at least minimumCopy_ long. A candidate shorter than that or than
    // the best so far cannot be chosen, so each is first tested at the one
    // byte it must match to be longer: the byte at `need` - 1.
    const std::uint32_t limit = available < kMaxCopyLength ? available : kMaxCopyLength;
    if (limit < minimumCopy_) return {};
    OrvasChoice best;
    const std::uint8_t previous = s.history[static_cast<std::uint16_t>(s.historyPos - 1)];
    if (ahead[minimumCopy_ - 1] == previous) {
        const std::uint32_t n = CopyMatchLength(s, 0, ahead, available);
        if (n >= minimumCopy_) best = {0, n};
    }
    const std::uint32_t* ring = s.positions[previous];
    const std::uint32_t ringIndex = s.positionIndex[previous];
    for (std::uint32_t r = 1; r <= candidates_; ++r) {
        const std::uint32_t need = best.length + 1 > minimumCopy_ ? best.length + 1 : minimumCopy_;
        if (need > limit) break;
        const std::uint32_t from = (ring[(ringIndex - r) & 255u] + 1u) & 0xFFFFu;
        // Byte k of the copy is history[from + k] until it reaches the bytes
        // the copy itself produces (as in CopyMatchLength).
        std::uint32_t distance = (s.historyPos - from) & 0xFFFFu;
        if (distance == 0) distance = 65536;
        const std::uint32_t k = need - 1;
        const std::uint8_t x = k < distance ? s.history[(from + k) & 0xFFFFu] : ahead[k - distance];
        if (x != ahead[k]) continue;
        const std::uint32_t n = CopyMatchLength(s, r, ahead, available);
        if (n >= need) best = {r, n};
    }
    return best;
}

// ---------------------------------------------------------------------------
// Range encoder

inline void OrvasEncoder::Final(std::uint32_t bits, std::uint32_t n) {
    out_ = (out_ << n) | bits;
    outBits_ += n;
    if (outBits_ >= 32) {
        outBits_ -= 32;
        sink_->PutBits(static_cast<std::uint32_t>(out_ >> outBits_), 32);
        out_ &= (std::uint64_t{1} << outBits_) - 1u;
    }
}

inline void OrvasEncoder::FinalRun(std::uint32_t bit, std::uint64_t count) {
    const std::uint32_t word = bit ? 0xFFFFFFFFu : 0u;
    for (; count >= 32; count -= 32) Final(word, 32);
    if (count != 0) Final(word >> (32 - count), static_cast<std::uint32_t>(count));
}

inline void OrvasEncoder::ReleasePending() {
    if (!hasPending_) return;
    if (pendingOnes_ < 32) {
        // The pending bit and its 1 bits in one go.
        const std::uint32_t n = static_cast<std::uint32_t>(pendingOnes_);
        Final((pendingBit_ << n) | ((1u << n) - 1u), n + 1);
    } else {
        Final(pendingBit_, 1);
        FinalRun(1, pendingOnes_);
    }
    hasPending_ = false;
    pendingOnes_ = 0;
}

inline void OrvasEncoder::Emit(std::uint32_t bits, std::uint32_t n) {
    const std::uint32_t all = (1u << n) - 1u;
    bits &= all;
    if (bits == all) {
        // Only 1 bits: they wait behind the pending bit (the first of them
        // is pending itself when nothing was).
        if (hasPending_) {
            pendingOnes_ += n;
        } else {
            hasPending_ = true;
            pendingBit_ = 1;
            pendingOnes_ += n - 1;
        }
        return;
    }
    // The last 0 bit becomes pending with the 1 bits after it; everything
    // before it is final.
    const std::uint32_t trailingOnes = static_cast<std::uint32_t>(std::countr_one(bits));
    ReleasePending();
    const std::uint32_t before = n - trailingOnes - 1;
    if (before != 0) Final(bits >> (trailingOnes + 1), before);
    hasPending_ = true;
    pendingBit_ = 0;
    pendingOnes_ = trailingOnes;
}

void OrvasEncoder::EncodeSymbol(SymbolModel& model, std::int32_t symbol) {
    std::uint32_t cum = 0;
    const std::uint32_t i = FindSymbol(model, symbol, cum);
    // Every symbol coded here is in its model: the callers escape first.
    if (i == model.count) return;
    EncodeEntry(model, i, cum);
}

inline void OrvasEncoder::EncodeEntry(SymbolModel& model, std::uint32_t i, std::uint32_t cum) {
    const std::uint32_t total = model.total;
    low_ += (range_ * cum + total - 1) / total;
    range_ = range_ * model.symbols[i].occurrence / total;
    if (low_ >= 0x10000u) {
        // The carry lands on the pending 0 bit; its run of 1 bits turns to 0.
        // Nothing after it can carry again into these bits.
        low_ -= 0x10000u;
        Final(1, 1);
        FinalRun(0, pendingOnes_);
        hasPending_ = false;
        pendingOnes_ = 0;
    }
    // range_ >= 0x8000 * 1 / 8452 > 0: the top bits of low go out at once.
    if (range_ < 0x8000u) {
        const std::uint32_t shift = 16u - static_cast<std::uint32_t>(std::bit_width(range_));
        Emit(low_ >> (16u - shift), shift);
        low_ = (low_ << shift) & 0xFFFFu;
        range_ <<= shift;
    }
    CountSymbol(model, i);
}

void OrvasEncoder::FinishBits() {
    Emit(low_, 16);
    ReleasePending();
    Final(0, 1);
    if (outBits_ != 0) sink_->PutBits(static_cast<std::uint32_t>(out_), outBits_);
    out_ = 0;
    outBits_ = 0;
}

// ---------------------------------------------------------------------------
// Model side, in the decoder's order

inline void OrvasEncoder::Produce(std::uint8_t x) {
    std::uint8_t ignored;
    ProduceByte(*state_, x, &ignored);
}

void OrvasEncoder::EncodeLiteral(std::uint8_t x) {
    std::uint32_t depth = 0;
    SymbolModel& model = FindContextModel(*state_, depth);
    std::uint32_t cum = 0;
    const std::uint32_t i = FindSymbol(model, x, cum);
    if (i < model.count) {
        EncodeEntry(model, i, cum);
    } else {
        // Only an array model can lack a byte; the root holds all 256. Every
        // array model has its escape.
        std::uint32_t escapeCum = 0;
        const std::uint32_t escape = FindSymbol(model, kEscape, escapeCum);
        EncodeEntry(model, escape, escapeCum);
        EncodeSymbol(state_->pool.root, x);
        AppendSymbol(model, static_cast<std::int16_t>(x));
    }
    Produce(x);
    if (state_->pool.used < kModelCount && depth < 4) GrowTree(*state_, model, depth, x);
}

void OrvasEncoder::EncodeCopyEscape() {
    std::uint32_t depth = 0;
    SymbolModel& model = FindContextModel(*state_, depth);
    if (&model != &state_->pool.root) EncodeSymbol(model, kEscape);
    EncodeSymbol(state_->pool.root, kEscape);
}

void OrvasEncoder::EncodeCopy(std::uint32_t reference, std::uint32_t length) {
    if (length > kMaxCopyLength || reference > kMaxReference) return;
    EncodeCopyEscape();
    EncodeSymbol(state_->referenceModel, static_cast<std::int32_t>(reference));
    EncodeSymbol(reference == 0 ? state_->runLengthModel : state_->copyLengthModel, static_cast<std::int32_t>(length));
    OrvasState& s = *state_;
    StartCopy(s, static_cast<std::int16_t>(reference), static_cast<std::int16_t>(length));
    std::uint8_t x = s.history[static_cast<std::uint16_t>(s.historyPos - 1)];
    for (std::uint32_t k = 0; k < length; ++k) {
        if (s.copyFrom >= 0) {
            x = s.history[s.copyFrom];
            s.copyFrom = (s.copyFrom + 1) & 0xFFFF;
        }
        Produce(x);
    }
    s.copyLeft = 0;
}

void OrvasEncoder::EncodeEnd() {
    EncodeCopyEscape();
    EncodeSymbol(state_->referenceModel, kEscape);
}

// ---------------------------------------------------------------------------
// Byte level

OrvasEncoder::~OrvasEncoder() {
    DeleteOrvasState(state_);
    delete[] queue_;
}

KRTError OrvasEncoder::Begin(OrvasBitSink* sink, OrvasParser* parser) {
    active_ = false;
    parser_ = parser ? parser : &greedy_;
    std::uint32_t lookahead = parser_->Lookahead();
    if (lookahead < kMaxCopyLength) lookahead = kMaxCopyLength;
    if (lookahead > (1u << 24)) lookahead = 1u << 24;
    const std::uint32_t wanted = lookahead * 2 + 4096;
    if (queueSize_ < wanted) {
        delete[] queue_;
        queue_ = new (std::nothrow) std::uint8_t[wanted];
        queueSize_ = queue_ ? wanted : 0;
    }
    if (!state_) state_ = NewOrvasState();
    if (!sink || !state_ || !queue_) return krtErrorFailed;
    parser_->Reset();
    sink_ = sink;
    ResetForDecoding(*state_);
    ResetHistory(*state_);
    low_ = 0;
    range_ = 0xFFFF;
    hasPending_ = false;
    pendingOnes_ = 0;
    out_ = 0;
    outBits_ = 0;
    queueStart_ = queueEnd_ = 0;
    // The 16 leading zero bits: the code register starts below the range.
    FinalRun(0, 16);
    active_ = true;
    return krtErrorSuccess;
}

void OrvasEncoder::Drain(std::uint32_t keep) {
    while (queueEnd_ - queueStart_ > keep) {
        const std::uint8_t* ahead = queue_ + queueStart_;
        const std::uint32_t available = queueEnd_ - queueStart_;
        OrvasChoice choice = parser_->Choose(*state_, ahead, available);
        if (choice.length != 0 &&
            (choice.length > available || choice.length > kMaxCopyLength || choice.reference > kMaxReference ||
             CopyMatchLength(*state_, choice.reference, ahead, available) < choice.length)) {
            choice = {};
        }
        if (choice.length == 0) {
            EncodeLiteral(*ahead);
            queueStart_ += 1;
        } else {
            EncodeCopy(choice.reference, choice.length);
            queueStart_ += choice.length;
        }
    }
}

std::uint32_t OrvasEncoder::Write(const void* buffer, std::uint32_t count) {
    if (!active_) return 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    const std::uint32_t lookahead = (queueSize_ - 4096) / 2;
    std::uint32_t at = 0;
    while (at < count) {
        if (queueStart_ != 0 && queueEnd_ == queueSize_) {
            std::memmove(queue_, queue_ + queueStart_, queueEnd_ - queueStart_);
            queueEnd_ -= queueStart_;
            queueStart_ = 0;
        }
        std::uint32_t n = queueSize_ - queueEnd_;
        if (n > count - at) n = count - at;
        std::memcpy(queue_ + queueEnd_, in + at, n);
        queueEnd_ += n;
        at += n;
        // Decide only with a full lookahead in view; the rest waits.
        Drain(lookahead);
    }
    return count;
}

KRTError OrvasEncoder::Finish() {
    if (!active_) return krtErrorFailed;
    Drain(0);
    EncodeEnd();
    FinishBits();
    active_ = false;
    return krtErrorSuccess;
}

}  // namespace ORVAS
