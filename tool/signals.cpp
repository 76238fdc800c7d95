#include "tool/signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace

SignalWatch watch_stop_signals() {
  SignalWatch watch;
  const sigset_t stopping = stopping_signals();
  pthread_sigmask(SIG_BLOCK, &stopping, &watch.before);
  watch.fd = signalfd(-1, &stopping, SFD_CLOEXEC);
  return watch;
}

int take_stop_signal(const SignalWatch& watch) {
  signalfd_siginfo info{};
  if (watch.fd < 0 || ::read(watch.fd, &info, sizeof info) != sizeof info) return 0;
  return static_cast<int>(info.ssi_signo);
}

void stop_watching(SignalWatch& watch) {
  if (watch.fd >= 0) ::close(watch.fd);
  watch.fd = -1;
  pthread_sigmask(SIG_SETMASK, &watch.before, nullptr);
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
  pthread_sigmask(SIG_BLOCK, &stopping, &before_);
}

HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace tool
