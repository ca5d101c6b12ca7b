// The ORVAS encoder: range encoder with carry, the model side, the greedy
// parser and the input queue.
#include "codecs/orvas_encoder.h"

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
    OrvasChoice best;
    best.length = CopyMatchLength(s, 0, ahead, available);
    const std::uint32_t limit = available < kMaxCopyLength ? available : kMaxCopyLength;
    for (std::uint32_t r = 1; r <= candidates_ && best.length < limit; ++r) {
        const std::uint32_t n = CopyMatchLength(s, r, ahead, available);
        if (n > best.length) best = {r, n};
    }
    if (best.length < minimumCopy_) return {};
    return best;
}

// ---------------------------------------------------------------------------
// Range encoder

void OrvasEncoder::Final(std::uint32_t bit) {
    out_ = (out_ << 1) | bit;
    if (++outBits_ == 32) {
        sink_->PutBits(static_cast<std::uint32_t>(out_), 32);
        out_ = 0;
        outBits_ = 0;
    }
}

void OrvasEncoder::FinalRun(std::uint32_t bit, std::uint64_t count) {
    for (; count > 0; --count) Final(bit);
}

void OrvasEncoder::ReleasePending() {
    if (!hasPending_) return;
    Final(pendingBit_);
    FinalRun(1, pendingOnes_);
    hasPending_ = false;
    pendingOnes_ = 0;
}

void OrvasEncoder::Emit(std::uint32_t bit) {
    if (hasPending_ && bit) {
        ++pendingOnes_;
        return;
    }
    ReleasePending();
    hasPending_ = true;
    pendingBit_ = bit;
}

void OrvasEncoder::EncodeSymbol(SymbolModel& model, std::int32_t symbol) {
    std::uint32_t cum = 0;
    std::uint32_t i = 0;
    while (i < model.count && model.symbols[i].symbol != symbol) cum += model.symbols[i++].occurrence;
    // Every symbol coded here is in its model: the callers escape first.
    if (i == model.count) return;
    EncodeEntry(model, i, cum);
}

void OrvasEncoder::EncodeEntry(SymbolModel& model, std::uint32_t i, std::uint32_t cum) {
    const std::uint32_t total = model.total;
    low_ += (range_ * cum + total - 1) / total;
    range_ = range_ * model.symbols[i].occurrence / total;
    if (low_ >= 0x10000u) {
        // The carry lands on the pending 0 bit; its run of 1 bits turns to 0.
        // Nothing after it can carry again into these bits.
        low_ -= 0x10000u;
        Final(1);
        FinalRun(0, pendingOnes_);
        hasPending_ = false;
        pendingOnes_ = 0;
    }
    while (range_ < 0x8000u) {
        Emit((low_ >> 15) & 1u);
        low_ = (low_ << 1) & 0xFFFFu;
        range_ <<= 1;
    }
    CountSymbol(model, i);
}

void OrvasEncoder::FinishBits() {
    for (int k = 15; k >= 0; --k) Emit((low_ >> k) & 1u);
    ReleasePending();
    Final(0);
    if (outBits_ != 0) sink_->PutBits(static_cast<std::uint32_t>(out_), outBits_);
    out_ = 0;
    outBits_ = 0;
}

// ---------------------------------------------------------------------------
// Model side, in the decoder's order

void OrvasEncoder::Produce(std::uint8_t x) {
    std::uint8_t ignored;
    ProduceByte(*state_, x, &ignored);
}

void OrvasEncoder::EncodeLiteral(std::uint8_t x) {
    std::uint32_t depth = 0;
    SymbolModel& model = FindContextModel(*state_, depth);
    // One pass finds the byte, or else the escape, and the counts before it.
    std::uint32_t cum = 0;
    std::uint32_t escape = model.count;
    std::uint32_t escapeCum = 0;
    std::uint32_t i = 0;
    for (; i < model.count; ++i) {
        const SymbolEntry e = model.symbols[i];
        if (e.symbol == x) break;
        if (e.symbol == kEscape) {
            escape = i;
            escapeCum = cum;
        }
        cum += e.occurrence;
    }
    if (i < model.count) {
        EncodeEntry(model, i, cum);
    } else {
        // Only an array model can lack a byte; the root holds all 256.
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
