// libFuzzer target: the agent's command loop over a recording stream that plays the input as the peer's bytes.
// SPDX-License-Identifier: MIT
//
// Input: one option byte (bit 0: a family 1 board; bit 1: the peer fails at the end
// instead of ending the stream cleanly), then everything the peer sends, in order.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_platform.h"

namespace {

class RecordingStream : public TransportStream {
 public:
  RecordingStream(const std::uint8_t* data, std::size_t size, LONG end_status)
      : data_(data), size_(size), end_status_(end_status) {}
  LONG Close() override { return 0; }
  LONG Send(const void* bytes, DWORD length) override {
    // The agent only ever sends a request or a block.
    if (length != kRequestSize && length != kBlockSize) __builtin_trap();
    std::memcpy(last_sent_, bytes, length);
    return 0;
  }
  LONG Receive(void* buffer, DWORD length, DWORD* received) override {
    const std::size_t left = size_ - at_;
    const std::size_t taken = left < length ? left : length;
    std::memcpy(buffer, data_ + at_, taken);
    at_ += taken;
    if (received) *received = static_cast<DWORD>(taken);
    if (taken == length) return 0;
    return taken == 0 ? end_status_ : -1;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
  LONG end_status_;
  BYTE last_sent_[kBlockSize];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  fuzz_platform::ResetHardware(options & 1);
  Agent = AgentState{};
  DetectGraphicsDevice();
  MapMmioWindow(Agent.config_image);
  Agent.stream = new RecordingStream(data + 1, size - 1, (options & 2) ? -1 : 1);
  ServeCommands();
  ShutDownAgent();
  fuzz_platform::FreeWindow();
  return 0;
}
