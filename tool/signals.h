// The signals that end a run (SIGINT, SIGTERM, SIGHUP): watched by the main thread while the
// workers run, held back while a worker puts an output in place.
#pragma once

#include <signal.h>

namespace tool {

// Blocks the stopping signals in the calling thread (and in the threads it starts after) and
// gives a descriptor that becomes readable when one arrives.
struct SignalWatch {
  int fd = -1;  // -1: the system gave no descriptor, and the signals stay blocked unwatched
  sigset_t before{};
};
SignalWatch watch_stop_signals();

// The stopping signal that has arrived (the descriptor was readable), or 0.
int take_stop_signal(const SignalWatch& watch);

// Unblocks the signals again and closes the descriptor.
void stop_watching(SignalWatch& watch);

// Ends the process as `signal` would have ended it, whatever its other threads are doing, so
// that a calling shell sees it (status 128 + the signal's number).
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
  sigset_t before_{};
};

}  // namespace tool
