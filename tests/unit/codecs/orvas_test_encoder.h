// A test-only ORVAS encoder: turns a script of literals, copy codes and the
// end code into a stream that the decoders must read back.
//
// It keeps the model state with the library's own model operations (the
// state the decoder must reach) and encodes with exact arithmetic: the code
// value is kept as a bit string to which each symbol's low end is added,
// carries included. For a symbol (cum, occurrence) in a model of total T:
//   low += ceil(range * cum / T); range = floor(range * occurrence / T);
//   while bit 15 of range is 0: range *= 2 and one more bit is appended.
// The stream is the final low end followed by 32 zero bits, padded to a
// whole word, so the decoder always has the bits its last shift needs.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/orvas_model.h"

namespace orvas_test {

struct Op {
    enum Kind { Literal, Copy, End } kind;
    int a = 0;  // the literal, or the reference code
    int b = 0;  // the copy length
};
inline Op Lit(int x) { return {Op::Literal, x, 0}; }
inline Op Copy(int reference, int length) { return {Op::Copy, reference, length}; }
inline Op EndCode() { return {Op::End, 0, 0}; }

class Encoder {
public:
    Encoder() : state_(ORVAS::NewOrvasState()), bits_(32, 0) {
        ORVAS::ResetForDecoding(*state_);
        ORVAS::ResetHistory(*state_);
    }
    ~Encoder() { ORVAS::DeleteOrvasState(state_); }

    // Encodes the script and returns the stream bytes; `produced` receives
    // the bytes a decoder yields.
    std::vector<std::uint8_t> Run(const std::vector<Op>& script, std::vector<std::uint8_t>* produced = nullptr) {
        for (const Op& op : script) {
            switch (op.kind) {
                case Op::Literal: EncodeLiteral(static_cast<std::uint8_t>(op.a), produced); break;
                case Op::Copy: EncodeCopy(op.a, op.b, produced); break;
                case Op::End: EncodeEnd(); break;
            }
        }
        bits_.insert(bits_.end(), 32, 0);
        while (bits_.size() % 32 != 0) bits_.push_back(0);
        std::vector<std::uint8_t> bytes(bits_.size() / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) bytes[i / 8] |= static_cast<std::uint8_t>(bits_[i] << (7 - i % 8));
        return bytes;
    }

    const ORVAS::OrvasState& State() const { return *state_; }

private:
    static std::uint32_t Find(const ORVAS::SymbolModel& model, int symbol) {
        for (std::uint32_t i = 0; i < model.count; ++i)
            if (model.symbols[i].symbol == symbol) return i;
        return model.count;
    }

    void Add(std::uint32_t value) {
        std::size_t i = bits_.size();
        std::uint32_t carry = 0;
        while (value != 0 || carry != 0) {
            --i;
            const std::uint32_t sum = bits_[i] + (value & 1) + carry;
            bits_[i] = static_cast<std::uint8_t>(sum & 1);
            carry = sum >> 1;
            value >>= 1;
        }
    }

    void EncodeIndex(ORVAS::SymbolModel& model, std::uint32_t index) {
        std::uint32_t cum = 0;
        for (std::uint32_t i = 0; i < index; ++i) cum += model.symbols[i].occurrence;
        const std::uint64_t total = model.total;
        Add(static_cast<std::uint32_t>((range_ * cum + total - 1) / total));
        range_ = range_ * model.symbols[index].occurrence / total;
        while ((range_ & 0x8000) == 0) {
            range_ *= 2;
            bits_.push_back(0);
        }
        ORVAS::CountSymbol(model, index);
    }

    void EncodeSymbol(ORVAS::SymbolModel& model, int symbol) { EncodeIndex(model, Find(model, symbol)); }

    // Escapes from the context model to the root's escape.
    void EncodeCopyEscape() {
        std::uint32_t depth = 0;
        ORVAS::SymbolModel& model = ORVAS::FindContextModel(*state_, depth);
        if (&model != &state_->pool.root) EncodeSymbol(model, ORVAS::kEscape);
        EncodeSymbol(state_->pool.root, ORVAS::kEscape);
    }

    void EncodeLiteral(std::uint8_t x, std::vector<std::uint8_t>* produced) {
        std::uint32_t depth = 0;
        ORVAS::SymbolModel& model = ORVAS::FindContextModel(*state_, depth);
        const std::uint32_t index = Find(model, x);
        if (index < model.count) {
            EncodeIndex(model, index);
        } else {
            EncodeSymbol(model, ORVAS::kEscape);
            EncodeSymbol(state_->pool.root, x);
            ORVAS::AppendSymbol(model, static_cast<std::int16_t>(x));
        }
        Produce(x, produced);
        if (state_->pool.used < ORVAS::kModelCount && depth < 4) ORVAS::GrowTree(*state_, model, depth, x);
    }

    void EncodeCopy(int reference, int length, std::vector<std::uint8_t>* produced) {
        EncodeCopyEscape();
        EncodeSymbol(state_->referenceModel, reference);
        EncodeSymbol(reference == 0 ? state_->runLengthModel : state_->copyLengthModel, length);
        ORVAS::StartCopy(*state_, static_cast<std::int16_t>(reference), static_cast<std::int16_t>(length));
        std::uint8_t x = state_->history[static_cast<std::uint16_t>(state_->historyPos - 1)];
        for (int k = 0; k < length; ++k) {
            if (state_->copyFrom >= 0) {
                x = state_->history[state_->copyFrom];
                state_->copyFrom = (state_->copyFrom + 1) & 0xFFFF;
            }
            Produce(x, produced);
        }
        state_->copyLeft = 0;
    }

    void EncodeEnd() {
        EncodeCopyEscape();
        EncodeSymbol(state_->referenceModel, ORVAS::kEscape);
    }

    void Produce(std::uint8_t x, std::vector<std::uint8_t>* produced) {
        std::uint8_t out = 0;
        ORVAS::ProduceByte(*state_, x, &out);
        if (produced) produced->push_back(out);
    }

    ORVAS::OrvasState* state_;
    std::vector<std::uint8_t> bits_;
    std::uint64_t range_ = 0xFFFF;
};

}  // namespace orvas_test
