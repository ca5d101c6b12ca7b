// Script-driven streams for the codec tests: a script of literals, copy codes
// and the end code, coded by the library's ORVAS encoder at its operation
// level (codecs/orvas_encoder.h), so tests can reach copy codes, references
// and model states that a parser would not choose.
#pragma once
#include <cstdint>
#include <vector>

#include "codecs/orvas_encoder.h"

namespace orvas_test {

struct Op {
    enum Kind { Literal, Copy, End } kind;
    int a = 0;  // the literal, or the reference code
    int b = 0;  // the copy length
};
inline Op Lit(int x) { return {Op::Literal, x, 0}; }
inline Op Copy(int reference, int length) { return {Op::Copy, reference, length}; }
inline Op EndCode() { return {Op::End, 0, 0}; }

// Collects the coder's bits as whole words, most significant byte first.
class WordSink final : public ORVAS::OrvasBitSink {
public:
    void PutBits(std::uint32_t bits, std::uint32_t n) override {
        for (std::uint32_t k = n; k-- > 0;) {
            accumulator_ = (accumulator_ << 1) | ((bits >> k) & 1u);
            if (++count_ == 32) Store();
        }
    }
    std::vector<std::uint8_t> Take() {
        if (count_ != 0) {
            accumulator_ <<= 32 - count_;
            Store();
        }
        return std::move(bytes_);
    }

private:
    void Store() {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(accumulator_ >> shift));
        accumulator_ = 0;
        count_ = 0;
    }
    std::uint32_t accumulator_ = 0;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
};

class Encoder {
public:
    Encoder() { (void)encoder_.Begin(&sink_); }

    // Codes the script and returns the stream; `produced` receives the bytes
    // a decoder yields.
    std::vector<std::uint8_t> Run(const std::vector<Op>& script, std::vector<std::uint8_t>* produced = nullptr) {
        for (const Op& op : script) {
            const std::uint16_t before = encoder_.State().historyPos;
            switch (op.kind) {
                case Op::Literal: encoder_.EncodeLiteral(static_cast<std::uint8_t>(op.a)); break;
                case Op::Copy:
                    encoder_.EncodeCopy(static_cast<std::uint32_t>(op.a), static_cast<std::uint32_t>(op.b));
                    break;
                case Op::End: encoder_.EncodeEnd(); break;
            }
            if (produced) {
                for (std::uint16_t p = before; p != encoder_.State().historyPos; ++p)
                    produced->push_back(encoder_.State().history[p]);
            }
        }
        encoder_.FinishBits();
        return sink_.Take();
    }

    const ORVAS::OrvasState& State() const { return encoder_.State(); }

private:
    WordSink sink_;
    ORVAS::OrvasEncoder encoder_;
};

}  // namespace orvas_test
