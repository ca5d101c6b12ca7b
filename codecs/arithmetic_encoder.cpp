// ORVAS::MGLORVASNEncodeContext: the ORVAS encoder over an encode bit stream.
#include "codecs/arithmetic_encoder.h"

namespace ORVAS {

// Turns bytes given to Write into ORVAS code: encoder_ does the coding and hands its bits to
// bitOutput_, which passes them to the bit stream. BeginEncoding must succeed before Write, and
// FinishEncoding ends the run.
MGLORVASNEncodeContext::MGLORVASNEncodeContext(MGLEncodeBitStream* bitStream) : bitStream_(bitStream) {
    bitOutput_.stream = bitStream;
}

MGLORVASNEncodeContext::~MGLORVASNEncodeContext() = default;

KRTError MGLORVASNEncodeContext::BeginEncoding(OrvasParser* parser) {
    if (!bitStream_) return krtErrorFailed;
    return encoder_.Begin(&bitOutput_, parser);
}

std::uint32_t MGLORVASNEncodeContext::Write(const void* buffer, std::uint32_t count) {
    // BeginEncoding refuses a null bit stream, so testing IsActive first keeps bitStream_ from
    // being dereferenced when null.
    if (count == 0 || !encoder_.IsActive() || bitStream_->HasFailed()) return 0;
    encoder_.Write(buffer, count);
    return bitStream_->HasFailed() ? 0 : count;
}

KRTError MGLORVASNEncodeContext::FinishEncoding() {
    if (!encoder_.IsActive()) return krtErrorFailed;
    const KRTError finished = encoder_.Finish();
    return finished != krtErrorSuccess || bitStream_->HasFailed() ? krtErrorFailed : krtErrorSuccess;
}

}  // namespace ORVAS
