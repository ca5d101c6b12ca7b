// The multimedia timer's resolution.
#include "platform/timer.h"

#include <windows.h>

#include <mmsystem.h>

namespace plat {

void RaiseTimerResolution() { timeBeginPeriod(1); }

}  // namespace plat
