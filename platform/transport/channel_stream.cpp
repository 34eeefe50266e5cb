// The agent's TransportStream over an established channel: the object CreateStream hands out.
// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>

#include "platform/transport/transport.h"
#include "platform/transport_stream.h"

namespace dispkit::transport {
namespace {

class ChannelStream final : public TransportStream {
 public:
  ChannelStream(std::unique_ptr<Channel> channel, WaitHook before_wait)
      : channel_(std::move(channel)), before_wait_(before_wait) {}
  LONG Close() override {
    channel_->Close();
    return 0;
  }
  LONG Send(const void* bytes, DWORD length) override {
    const int status = channel_->Send(bytes, length);
    if (status == kFailed) SayWhyOnce();
    return status == kReceived ? 0 : -1;
  }
  LONG Receive(void* buffer, DWORD length, DWORD* received) override {
    std::size_t count = 0;
    if (before_wait_) before_wait_();
    // The agent waits for its next command without a time limit.
    const int status = channel_->Receive(buffer, length, -1, &count);
    if (received) *received = static_cast<DWORD>(count);
    if (status == kFailed) SayWhyOnce();
    return status;
  }

 private:
  // The agent ends quietly on a failed stream; the engineer learns why from this one line.
  void SayWhyOnce() {
    if (said_why_) return;
    said_why_ = true;
    std::fprintf(stderr, "%s: the stream to the desk failed: %s\n", program_invocation_short_name,
                 channel_->Error().c_str());
  }

  std::unique_ptr<Channel> channel_;
  WaitHook before_wait_;
  bool said_why_ = false;
};

}  // namespace

std::unique_ptr<TransportStream> WrapChannel(std::unique_ptr<Channel> channel, WaitHook before_wait) {
  return std::make_unique<ChannelStream>(std::move(channel), before_wait);
}

}  // namespace dispkit::transport
