// What the two systems share of the stopping signals (see signals.h).
#include "tool/signals.h"

#include <thread>

namespace tool {

bool lock_within(std::mutex& lock, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tool
