// The stopping signals on Windows (see signals.h): Ctrl-C, Ctrl-Break and the closing of the
// console reach the process as calls of its console handler, on a thread of their own. While
// a run's main thread watches, the handler hands the signal over through an event; otherwise
// it ends the process itself, once no output is being put in place.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "tool/signals.h"
#include "tool/windows_side.h"

namespace tool {

namespace {

// The status of a process ended by Ctrl-C, as the system gives it.
constexpr UINT kEndedByControlC = 0xC000013A;

// The signal that has arrived while watched (0: none), and the event that says so: made once,
// and kept while the process lives so that a handler that is late never sets a closed handle.
std::atomic<int> arrived{0};
std::atomic<HANDLE> watch_event{nullptr};
std::atomic<bool> watching{false};

// Taken shared by every output being put in place, exclusively by a handler that ends the
// process: it waits for them, and no new one starts.
SRWLOCK outputs_in_place = SRWLOCK_INIT;

int signal_of(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
}

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
  const int signal = signal_of(event);
  if (watching.load()) {
    int none = 0;
    arrived.compare_exchange_strong(none, signal);
    SetEvent(watch_event.load());
    // The system ends the process as soon as a handler of these returns: the main thread is
    // given the time to end the run.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
      Sleep(INFINITE);
    }
    return TRUE;
  }
  AcquireSRWLockExclusive(&outputs_in_place);
  end_by_signal(signal);
}

SignalWatch watch_stop_signals() {
  SignalWatch watch;
  if (watch_event.load() == nullptr) watch_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (watch_event.load() == nullptr) return watch;
  arrived = 0;
  watch.handle = reinterpret_cast<intptr_t>(watch_event.load());
  watching = true;
  return watch;
}

int take_stop_signal(const SignalWatch& watch) {
  if (watch.handle == -1) return 0;
  return arrived.load();
}

void stop_watching(SignalWatch& watch) {
  if (watch.handle == -1) return;
  watch.handle = -1;
  watching = false;
  // A signal that arrived meanwhile ends the process as it would have unwatched.
  if (const int signal = arrived.exchange(0); signal != 0) end_by_signal(signal);
}

void end_by_signal(int) {
  std::fflush(stderr);
  restore_console();
  TerminateProcess(GetCurrentProcess(), kEndedByControlC);
  ExitProcess(kEndedByControlC);  // reached only if the process could not be ended so
}

HeldSignals::HeldSignals() { AcquireSRWLockShared(&outputs_in_place); }

HeldSignals::~HeldSignals() { ReleaseSRWLockShared(&outputs_in_place); }

}  // namespace tool
