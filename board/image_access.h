// The image's lock and its port decode: shared by the back door and the port backend, inline for speed.
// SPDX-License-Identifier: MIT
//
// Private to the board library. Every port access of every program runs through these
// with no call between the backend's entry and the device model.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "board/board_state.h"
#include "board/display_controller_model.h"

namespace dispkit::board {

inline void LockImage(ImageState& state) {
  // A holder that died inside an access leaves at most that one access half done;
  // the models' state is always usable, so the lock is simply taken over.
  if (pthread_mutex_lock(&state.lock) == EOWNERDEAD) pthread_mutex_consistent(&state.lock);
}

inline void UnlockImage(ImageState& state) { pthread_mutex_unlock(&state.lock); }

// Holds the image's lock for one scope.
class Locked {
 public:
  explicit Locked(ImageState& state) : state_(state) { LockImage(state_); }
  explicit Locked(BoardImage& image) : Locked(*image.State()) {}
  ~Locked() { UnlockImage(state_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  ImageState& state_;
};

// A port nobody decodes, or the absent SMBus host's, reads 0xFF whatever the rest of the
// image holds: such reads need no lock. (A program's busy wait on an absent host makes
// tens of millions of them.)
inline bool ReadsAsUnclaimed(ImageState& state, std::uint16_t port) {
  switch (port) {
    case kSrIndexPort:
    case kSrDataPort:
    case kGrIndexPort:
    case kGrDataPort:
    case kCrIndexPort:
    case kCrDataPort: return false;
    default: break;
  }
  if (port >= kSmbusBase && port < kSmbusBase + kSmbusPortCount) {
    return std::atomic_ref<std::uint8_t>(state.faults.smbus_host_absent).load(std::memory_order_relaxed) != 0;
  }
  return port < kPciDataPort || port > kPciDataPort + 3;
}

inline std::uint8_t PortRead8(ImageState& state, std::uint16_t port) {
  std::uint8_t value;
  if (DisplayRead8(state, port, value) || SmbusRead8(state, port, value)) return value;
  std::uint32_t wide;
  if (PciRead(state, port, 1, wide)) return static_cast<std::uint8_t>(wide);
  return 0xFF;  // nobody decodes the port
}

inline void PortWrite8(ImageState& state, std::uint16_t port, std::uint8_t value) {
  if (DisplayWrite8(state, port, value) || SmbusWrite8(state, port, value)) return;
  PciWrite(state, port, 1, value);
}

// A wide access to byte-wide devices reaches them as byte cycles, lowest address first.
inline std::uint32_t PortReadWide(ImageState& state, std::uint16_t port, int width) {
  std::uint32_t value;
  if (PciRead(state, port, width, value)) return value;
  value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint32_t{PortRead8(state, static_cast<std::uint16_t>(port + i))} << (8 * i);
  }
  return value;
}

inline void PortWriteWide(ImageState& state, std::uint16_t port, int width, std::uint32_t value) {
  if (PciWrite(state, port, width, value)) return;
  for (int i = 0; i < width; ++i) {
    PortWrite8(state, static_cast<std::uint16_t>(port + i), static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

}  // namespace dispkit::board
