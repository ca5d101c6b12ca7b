// The integer tables of the delta coder (codecs/delta_model.h).
#include "codecs/delta_model.h"

#include <new>

namespace Delta {

DeltaModel::DeltaModel() {
    try {
        lengthTree_.resize(static_cast<std::size_t>(kFieldCount) * 65 * kLengthTree);
        highBits_.resize(static_cast<std::size_t>(kFieldCount) * 65 * 8);
        lowBits_.resize(static_cast<std::size_t>(kFieldCount) * 64);
        sign_.resize(static_cast<std::size_t>(kFieldCount) * 2);
        seekReturn_.resize(2);
        blockByHistory_.resize(256);
        blockByRun_.resize(8 * 256);
        blockByOld_.resize(256 * 256);
        zeroByPair_.resize(256 * 256);
        zeroByRun_.resize(8 * 256);
        diffByOld_.resize(256 * 256);
        diffByLast_.resize(256 * 256);
        extra0_.resize(256);
        extra1_.resize(256 * 256);
        // Hashed contexts collide and are seen rarely: their first bits move
        // them less, as if they had seen three already, so that the noise of
        // a context seen once weighs little (1% less on incompressible data).
        extra2_.resize(std::size_t{1} << kHashBits, Counter{32768, 3});
        extra3_.resize(std::size_t{1} << kHashBits, Counter{32768, 3});
        ok_ = true;
    } catch (const std::bad_alloc&) {
        ok_ = false;
    }
}

}  // namespace Delta
