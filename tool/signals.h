// The signals that end a run (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break and the
// closing of the console): watched by the main thread while the workers run, held back while
// a worker puts an output in place. signals_posix.cpp has them for Linux, signals_windows.cpp
// for Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace tool {

// What the system keeps of a thread's signals while they are changed, as bytes, so that this
// header needs no system header.
struct SavedSignals {
  alignas(8) unsigned char bytes[128]{};
};

// Blocks the stopping signals in the calling thread (and in the threads it starts after) and
// gives what becomes ready when one arrives: a descriptor on Linux, an event on Windows.
struct SignalWatch {
  intptr_t handle = -1;  // -1: the system gave none, and the signals stay blocked unwatched
  SavedSignals before;
};
SignalWatch watch_stop_signals();

// The stopping signal that has arrived (the watch was ready), or 0.
int take_stop_signal(const SignalWatch& watch);

// Unblocks the signals again and closes the descriptor.
void stop_watching(SignalWatch& watch);

// For the thread that ends a run: takes `lock` if it comes free within `wait` (a thread that
// holds it may be stuck). Tried again and again rather than waited for with a time limit,
// which the thread checkers of today's compilers do not see as taking the lock.
bool lock_within(std::mutex& lock, std::chrono::milliseconds wait);

// Ends the process as `signal` would have ended it, whatever its other threads are doing, so
// that a calling shell sees it (status 128 + the signal's number; on Windows the status of a
// process ended by Ctrl-C).
[[noreturn]] void end_by_signal(int signal);

// While alive, the stopping signals wait in the calling thread: a picture that is being put in
// place is finished before a signal ends a run of one thread.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  SavedSignals before_;
};

}  // namespace tool
