// POSIX timers and sleeps already have (at least) millisecond resolution.
#include "platform/timer.h"

namespace plat {

void RaiseTimerResolution() {}

}  // namespace plat
