// Deadlines for the transport's socket waits: a monotonic millisecond clock and poll with a time limit.
// SPDX-License-Identifier: MIT
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace dispkit::transport {

inline long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A deadline timeout_ms from now; -1 (no limit) for a negative timeout.
inline long long DeadlineIn(int timeout_ms) { return timeout_ms < 0 ? -1 : NowMs() + timeout_ms; }

// Waits for `events` on fd until `deadline` (-1: no limit): 1 ready, 0 timed out, -1 failed.
inline int WaitFor(int fd, short events, long long deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline >= 0) {
      const long long left = deadline - NowMs();
      timeout = left <= 0 ? 0 : static_cast<int>(left);
    }
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, timeout);
    if (ready >= 0) return ready > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace dispkit::transport
