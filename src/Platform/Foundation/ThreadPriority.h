#pragma once
// Thread priorities as Linux nice values (per thread: Linux keeps one for each).

namespace vesk {

// Makes the calling thread nicer (lower priority): its nice value becomes `niceValue`
// (clamped to -20..19) when that is above the one it has. A thread is never made less
// nice: that would need privileges, and the value is only meant to rank bulk work
// below interactive work. Failure changes nothing.
void makeCurrentThreadNicer(int niceValue);

// The calling thread's nice value.
int currentThreadNiceValue();

} // namespace vesk
