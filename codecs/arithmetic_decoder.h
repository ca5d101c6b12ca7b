// The stream-family decode contexts: ORVAS::MGLAbstractDecodeContext,
// ORVAS::MGLORVASDecodeContext (range decoder B) and MGLORVASNDecodeContext
// (the ORVAS byte decoder over an ORVAS::MGLDecodeBitStream).
//
// Each is an MBase::SInputStream whose slot 5 `Read` is its byte decoder.
// Objects are made bottom-up (bit stream over its source, decoder over the
// bit stream, then BeginDecoding) and destroyed top-down by their owner; no
// object owns the one beneath it.
//
// Range decoder B normalises bit by bit and keeps its walk and code register
// to 16 bits. Past the end of its input it is given zero bits, counted by the
// overrun counter; the 256th such bit fails the symbol.
#pragma once
#include <cstdint>

#include "codecs/bit_stream.h"
#include "codecs/streams.h"
#include "foundation/status/status.h"

namespace ORVAS {

struct OrvasState;
struct SymbolModel;

class MGLAbstractDecodeContext : public MBase::SInputStream {
    KRT_CLASS_RECORD(MGLAbstractDecodeContext, MBase::SInputStream, MBase::SInputStream,
                     "ORVAS::MGLAbstractDecodeContext")

public:
    explicit MGLAbstractDecodeContext(MGLDecodeBitStream* bitStream) : bitStream_(bitStream) {}
    ~MGLAbstractDecodeContext() override = default;

protected:
    MGLDecodeBitStream* bitStream_;  // not owned
};

class MGLORVASDecodeContext : public MGLAbstractDecodeContext {
    KRT_CLASS_RECORD(MGLORVASDecodeContext, MGLAbstractDecodeContext, MGLAbstractDecodeContext,
                     "ORVAS::MGLORVASDecodeContext")

public:
    explicit MGLORVASDecodeContext(MGLDecodeBitStream* bitStream) : MGLAbstractDecodeContext(bitStream) {}
    ~MGLORVASDecodeContext() override = default;

    // code = the next 32 bits (fewer when the input ends first); range 0xFFFF.
    void StartRangeDecoder();
    // The index of the next symbol in `model`, or -1 on failure.
    std::int32_t DecodeIndex(SymbolModel& model);
    // The decoded symbol, counted in its model; kEscape for the escape and
    // kDecodeFailed when DecodeIndex fails.
    std::int32_t DecodeSymbol(SymbolModel& model);

    std::uint32_t GetOverrun() const { return overrun_; }
    // Why decoding stopped short: Truncated when the input ended (the 256th
    // bit past its end), CheckFailed when the input cannot be decoded
    // (damaged data); Ok while neither happened. StartRangeDecoder clears it;
    // the first failure is kept.
    Status GetStatus() const { return status_; }

protected:
    std::int32_t Fail(StatusCode code) {
        if (status_.Ok()) status_ = Status{code};
        return -1;
    }

    std::uint32_t code_ = 0;
    std::uint32_t range_ = 0;
    std::uint32_t overrun_ = 0;
    Status status_;
};

}  // namespace ORVAS

class MGLORVASNDecodeContext : public ORVAS::MGLORVASDecodeContext {
    KRT_CLASS_RECORD(MGLORVASNDecodeContext, ORVAS::MGLORVASDecodeContext, ORVAS::MGLORVASDecodeContext,
                     "MGLORVASNDecodeContext")

public:
    explicit MGLORVASNDecodeContext(ORVAS::MGLDecodeBitStream* bitStream);
    ~MGLORVASNDecodeContext() override;
    MGLORVASNDecodeContext(const MGLORVASNDecodeContext&) = delete;
    MGLORVASNDecodeContext& operator=(const MGLORVASNDecodeContext&) = delete;

    // Prepares the decoder and reads the first 32 bits. krtErrorFailed when
    // its tables cannot be allocated; `Read` then returns 0.
    [[nodiscard]] KRTError BeginDecoding();
    // Decodes up to `count` bytes; fewer only at the end of stream or when
    // the input cannot be decoded further; 0 for good after the end.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Whether the decoder has decoded its stream's end mark.
    bool HasEnded() const;

private:
    ORVAS::OrvasState* state_ = nullptr;
    bool begun_ = false;
};
