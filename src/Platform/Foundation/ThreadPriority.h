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

// Asks the scheduler to give the calling thread time slices of `microseconds` (Linux
// 6.12 and later; clamped there to 100 us .. 100 ms), keeping its policy and nice
// value. A thread with shorter slices than the one running takes the processor as soon
// as it wakes, where it would otherwise wait for the other's slice to end: what an
// interface thread needs while other threads of the process compute. Threads it starts
// later get the usual slices (and a nice value no lower than 0). Answers false when
// the kernel refused or does not know the request; the thread is then unchanged.
bool requestShortTimeSlices(int microseconds);

// The calling thread's time slice in microseconds as the kernel reports it (the one it
// asked for, or the usual one); 0 when the kernel cannot say.
int currentThreadTimeSlice();

} // namespace vesk
