// The stopping signals on Linux (see signals.h): blocked in every thread of a run and read
// by the main thread from a signalfd.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>

#include "tool/signals.h"

namespace tool {

namespace {

sigset_t stopping_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

static_assert(sizeof(sigset_t) <= sizeof(SavedSignals::bytes) &&
              alignof(sigset_t) <= alignof(SavedSignals));

sigset_t* mask_of(SavedSignals& saved) { return reinterpret_cast<sigset_t*>(saved.bytes); }

}  // namespace

SignalWatch watch_stop_signals() {
  SignalWatch watch;
  const sigset_t stopping = stopping_signals();
  pthread_sigmask(SIG_BLOCK, &stopping, mask_of(watch.before));
  watch.handle = signalfd(-1, &stopping, SFD_CLOEXEC);
  return watch;
}

int take_stop_signal(const SignalWatch& watch) {
  signalfd_siginfo info{};
  if (watch.handle < 0 ||
      ::read(static_cast<int>(watch.handle), &info, sizeof info) != sizeof info) {
    return 0;
  }
  return static_cast<int>(info.ssi_signo);
}

void stop_watching(SignalWatch& watch) {
  if (watch.handle >= 0) ::close(static_cast<int>(watch.handle));
  watch.handle = -1;
  pthread_sigmask(SIG_SETMASK, mask_of(watch.before), nullptr);
}

void end_by_signal(int signal) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Sent to this thread and then let through: its default action ends the whole process.
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::_Exit(128 + signal);  // reached only if the signal could not end the process
}

HeldSignals::HeldSignals() {
  const sigset_t stopping = stopping_signals();
  pthread_sigmask(SIG_BLOCK, &stopping, mask_of(before_));
}

HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, mask_of(before_), nullptr); }

}  // namespace tool
