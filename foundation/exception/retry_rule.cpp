// The retry rule of the exception report.
#include "foundation/exception/exception.h"

bool KRTExceptionRetryRule::ShouldRetry(std::uintptr_t address, std::uint32_t code, std::uint32_t thread) {
    if (++nesting_ != 1) return false;  // a fault inside the running filter
    bool retry;
    if (address == lastAddress_ && code == lastCode_ && thread == lastThread_) {
        retry = repeat_ < kRepeatLimit;
        repeat_ = retry ? repeat_ + 1 : 0;
    } else {
        lastAddress_ = address;
        lastCode_ = code;
        lastThread_ = thread;
        repeat_ = 0;
        retry = true;
    }
    if (retry) --nesting_;
    return retry;
}
