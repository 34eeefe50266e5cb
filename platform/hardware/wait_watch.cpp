// Notices a program polling the hardware in vain and says, once, what it waits for.
// SPDX-License-Identifier: MIT
#include "platform/hardware/wait_watch.h"

#include <time.h>

#include <cstdio>

namespace dispkit::hardware {
namespace {

constexpr std::uint8_t kSmbusStatusBusy = 0x01;

// The display controller's ports and the PCI configuration ports are no one's status register.
bool IsDisplayOrPciPort(std::uint32_t port) {
  return (port >= 0x3C0 && port <= 0x3DF) || (port >= 0xCF8 && port <= 0xCFF);
}

}  // namespace

std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

WaitWatch::WaitWatch(Clock clock) : clock_(clock) {}

bool WaitWatch::LongRun() {
  const std::uint64_t now = clock_();
  // The first kClockEvery reads went by unclocked: the run is counted from here.
  if (run_ == kClockEvery) {
    run_start_ = now;
    return false;
  }
  if (said_ || waited_ + (now - run_start_) <= kPatience) return false;
  said_ = true;
  said_port_ = port_;
  said_value_ = value_;
  return true;
}

void WaitWatch::EndRun() {
  if (run_ < kClockEvery) return;
  waited_ += clock_() - run_start_;
  last_run_length_ = run_;
}

std::string WaitWatch::Said() const {
  char line[160];
  // A host that is not there reads 0xFF: busy for ever, each wait running to its limit.
  if ((said_value_ & kSmbusStatusBusy) && !IsDisplayOrPciPort(said_port_) && last_run_length_ != 0) {
    std::snprintf(line, sizeof line,
                  "the SMBus host at 0x%04x does not answer; each transaction waits for %u status reads",
                  static_cast<unsigned>(said_port_), static_cast<unsigned>(last_run_length_));
  } else {
    std::snprintf(line, sizeof line, "waiting on port 0x%04x, which keeps reading 0x%02x",
                  static_cast<unsigned>(said_port_), static_cast<unsigned>(said_value_));
  }
  return line;
}

}  // namespace dispkit::hardware
