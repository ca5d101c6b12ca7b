// MBase::SInputStream and MBase::SOutputStream: the abstract byte streams of
// the codecs.
//
// Both carry no data. Slot 5 is the only operation after those of KRTObject:
// `Read` (or `Write`) of a buffer and a 32-bit count, returning the number of
// bytes delivered (or accepted). 0 means nothing more can be delivered: the
// end of the input, or a failure. Every concrete stream implements slot 5.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"

namespace MBase {

class SInputStream : public KRTObject {
    KRT_CLASS_RECORD(SInputStream, KRTObject, KRTObject, "MBase::SInputStream")

public:
    ~SInputStream() override = default;
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
};

class SOutputStream : public KRTObject {
    KRT_CLASS_RECORD(SOutputStream, KRTObject, KRTObject, "MBase::SOutputStream")

public:
    ~SOutputStream() override = default;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
};

}  // namespace MBase
