// The agent's TransportStream over an established channel: the object CreateStream hands out.
#include "platform/transport/transport.h"
#include "platform/transport/transport_stream.h"

namespace dispkit::transport {
namespace {

class ChannelStream final : public TransportStream {
 public:
  explicit ChannelStream(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
  LONG Close() override {
    channel_->Close();
    return 0;
  }
  LONG Send(const void* bytes, DWORD length) override {
    return channel_->Send(bytes, length) == kReceived ? 0 : -1;
  }
  LONG Receive(void* buffer, DWORD length, DWORD* received) override {
    std::size_t count = 0;
    // The agent waits for its next command without a time limit.
    const int status = channel_->Receive(buffer, length, -1, &count);
    if (received) *received = static_cast<DWORD>(count);
    return status;
  }

 private:
  std::unique_ptr<Channel> channel_;
};

}  // namespace

std::unique_ptr<TransportStream> WrapChannel(std::unique_ptr<Channel> channel) {
  return std::make_unique<ChannelStream>(std::move(channel));
}

}  // namespace dispkit::transport
