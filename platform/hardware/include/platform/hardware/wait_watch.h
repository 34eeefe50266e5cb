// Notices a program polling the hardware in vain and says, once, what it waits for.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace dispkit::hardware {

// Watches the stream of port accesses for runs of identical reads of one port (a status
// register polled until a bit changes). When such runs have taken more than a second in
// all, `Said` gives one line naming the port; it is given once. The check is a counter a read
// and a clock read every kClockEvery identical reads, so the accesses themselves are untouched.
class WaitWatch {
 public:
  using Clock = std::uint64_t (*)();  // nanoseconds, monotonic
  static constexpr std::uint32_t kClockEvery = 1024;
  static constexpr std::uint64_t kPatience = 1'000'000'000;  // 1 s

  explicit WaitWatch(Clock clock);

  // The port read and what it gave. Returns true once: when the line is due.
  bool Read(std::uint16_t port, std::uint32_t value) {
    if (port == port_ && value == value_) {
      if (++run_ % kClockEvery == 0) return LongRun();
      return false;
    }
    EndRun();
    port_ = port;
    value_ = value;
    run_ = 1;
    return false;
  }
  // Any write ends a run of reads: the program has moved on.
  void Wrote() {
    if (run_ != 0) EndRun();
    run_ = 0;
    port_ = kNoPort;
  }

  // What the program waits for, as one line after "PROGRAM: ".
  std::string Said() const;
  // The port that line names.
  std::uint16_t SaidPort() const { return static_cast<std::uint16_t>(said_port_); }

 private:
  static constexpr std::uint32_t kNoPort = 0x10000;
  bool LongRun();
  void EndRun();

  Clock clock_;
  std::uint32_t port_ = kNoPort, value_ = 0;
  std::uint32_t run_ = 0;
  std::uint64_t run_start_ = 0;
  std::uint64_t waited_ = 0;           // in finished runs, ns
  std::uint32_t last_run_length_ = 0;  // of the last finished long run
  std::uint32_t said_port_ = 0, said_value_ = 0;
  bool said_ = false;
};

// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t MonotonicNanoseconds();

}  // namespace dispkit::hardware
