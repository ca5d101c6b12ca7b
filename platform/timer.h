// The system timer's resolution.
#pragma once

namespace plat {

// Asks for a 1-millisecond timer resolution (timeBeginPeriod on Windows);
// systems whose timers are already that fine do nothing.
void RaiseTimerResolution();

}  // namespace plat
