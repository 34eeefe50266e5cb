// The agent's TransportStream over an established channel: the object CreateStream hands out.
#include "platform/transport/transport.h"
#include "platform/transport/transport_stream.h"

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
    return channel_->Send(bytes, length) == kReceived ? 0 : -1;
  }
  LONG Receive(void* buffer, DWORD length, DWORD* received) override {
    std::size_t count = 0;
    if (before_wait_) before_wait_();
    // The agent waits for its next command without a time limit.
    const int status = channel_->Receive(buffer, length, -1, &count);
    if (received) *received = static_cast<DWORD>(count);
    return status;
  }

 private:
  std::unique_ptr<Channel> channel_;
  WaitHook before_wait_;
};

}  // namespace

std::unique_ptr<TransportStream> WrapChannel(std::unique_ptr<Channel> channel, WaitHook before_wait) {
  return std::make_unique<ChannelStream>(std::move(channel), before_wait);
}

}  // namespace dispkit::transport
