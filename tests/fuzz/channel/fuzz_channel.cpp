// libFuzzer target: the transport channel's handshake and record layer, either role, with the input as the peer's bytes.
// SPDX-License-Identifier: MIT
//
// Two ways in, chosen by the first option:
//  - raw: the rest of the input is everything the peer sends, handshake included, then
//    the connection ends. Without the key no input gets past the proofs, so this covers
//    the hello parsing and every way a handshake can be cut short.
//  - man in the middle: a genuine peer of the other role (same fixed test key) shakes
//    hands through a relay that flips or cuts bytes as the input says; when both sides
//    stand, the input drives what reaches the channel under test: the peer's records as
//    sent, changed, dropped or replayed, raw bytes between them, the peer's final record.
// Whatever arrives, the channel under test may deliver only a prefix of the bytes the
// genuine peer sent, in order: anything else is a forged or reordered record let through.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/transport/transport.h"
#include "platform/transport_stream.h"

namespace {

using dispkit::transport::Channel;
using dispkit::transport::Role;

// Bytes a peer can make the relay push into the target's socket before it stops: well
// inside a local socket's buffer, so that no write in this single-threaded phase can block.
constexpr std::size_t kMaxQueued = 48 * 1024;
constexpr int kHandshakeTimeoutMs = 2000;

struct Fixture {
  dispkit::transport::SecretKey key;
  dispkit::transport::ServiceId service{};
  Fixture() {
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    for (std::size_t i = 0; i < service.size(); ++i) service[i] = static_cast<std::uint8_t>(0x10 + i);
  }
};

const Fixture& TheFixture() {
  static const Fixture fixture;
  return fixture;
}

struct SocketPair {
  int near = -1, far = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
    near = fds[0];
    far = fds[1];
  }
  ~SocketPair() {
    if (near >= 0) close(near);
    if (far >= 0) close(far);
  }
  // The side handed to a channel, which closes it.
  int GiveNear() {
    const int fd = near;
    near = -1;
    return fd;
  }
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Everything waiting on a non-blocking socket (the peer's writes have all completed).
std::vector<unsigned char> TakeAll(int fd) {
  std::vector<unsigned char> bytes;
  unsigned char chunk[8192];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

// Writes without blocking; false (and nothing more is sent) once the socket is full.
bool Put(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

// ---- raw: the input is the peer ----

void RunRaw(Role role, const std::uint8_t* data, std::size_t size) {
  const Fixture& fixture = TheFixture();
  SocketPair pair;
  SetNonBlocking(pair.far);
  if (!Put(pair.far, data, size)) return;
  shutdown(pair.far, SHUT_WR);
  std::string error;
  auto channel = Channel::Establish(pair.GiveNear(), role, fixture.key, fixture.service, kHandshakeTimeoutMs, error);
  if (!channel) {
    if (error.empty()) __builtin_trap();  // every refusal says why
    return;
  }
  // Not reachable without the key; should it ever be, the records must hold as well.
  unsigned char buffer[4096];
  while (channel->Receive(buffer, sizeof buffer, kHandshakeTimeoutMs) == dispkit::transport::kReceived) {
  }
}

// ---- man in the middle ----

struct HandshakeEdit {
  bool toward_target;  // else toward the peer
  std::size_t at;      // byte of that direction's handshake stream
  unsigned char flip;  // 0: the connection is cut at that byte
};

// Forwards the handshake between the peer's and the target's sockets until both sides are
// done, applying the edits. A side that fails closes its socket; the relay passes the end on.
// True when an edit changed a byte that was sent.
bool RelayHandshake(int peer_side, int target_side, int done_signal, const std::vector<HandshakeEdit>& edits) {
  struct Direction {
    int from, to;
    bool toward_target;
    std::size_t count = 0;
    bool open = true;
  } directions[2] = {{peer_side, target_side, true}, {target_side, peer_side, false}};
  int done = 0;
  bool edited = false;
  while (done < 2) {
    // A negative descriptor is left out, so a closed direction's hang-up does not spin the loop.
    pollfd entries[3] = {{done_signal, POLLIN, 0},
                         {directions[0].open ? peer_side : -1, POLLIN, 0},
                         {directions[1].open ? target_side : -1, POLLIN, 0}};
    // Each side gives up within its own time limit; should both ever hang, libFuzzer's -timeout tells.
    if (poll(entries, 3, -1) < 0 && errno != EINTR) __builtin_trap();
    if (entries[0].revents & POLLIN) {
      char signal[2];
      const ssize_t got = read(done_signal, signal, sizeof signal);
      if (got > 0) done += static_cast<int>(got);
    }
    for (int i = 0; i < 2; ++i) {
      Direction& d = directions[i];
      if (!d.open || !(entries[1 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::vector<unsigned char> bytes = TakeAll(d.from);
      bool cut = bytes.empty();  // the sender closed
      for (const HandshakeEdit& edit : edits) {
        if (edit.toward_target != d.toward_target || edit.at < d.count || edit.at >= d.count + bytes.size()) continue;
        edited = true;
        if (edit.flip != 0) {
          bytes[edit.at - d.count] ^= edit.flip;
        } else {
          bytes.resize(edit.at - d.count);
          cut = true;
        }
      }
      d.count += bytes.size();
      Put(d.to, bytes.data(), bytes.size());
      if (cut) {
        shutdown(d.to, SHUT_WR);
        d.open = false;
      }
    }
  }
  return edited;
}

// What the genuine peer has sent, and the check that the target delivers only a prefix of it.
struct PeerStream {
  std::vector<unsigned char> sent;
  std::size_t delivered = 0;
  void Delivered(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    if (delivered + count > sent.size() || std::memcmp(sent.data() + delivered, bytes, count) != 0) {
      __builtin_trap();  // bytes the peer never sent there
    }
    delivered += count;
  }
};

void RunThroughRelay(Role role, FuzzedDataProvider& input) {
  const Fixture& fixture = TheFixture();
  const Role peer_role = role == Role::kAgent ? Role::kDesk : Role::kAgent;
  std::vector<HandshakeEdit> edits(input.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (HandshakeEdit& edit : edits) {
    edit.toward_target = input.ConsumeBool();
    edit.at = input.ConsumeIntegralInRange<std::size_t>(0, 120);
    edit.flip = input.ConsumeIntegral<unsigned char>();
  }

  SocketPair peer_pair, target_pair, done_pipe;
  SetNonBlocking(peer_pair.far);
  SetNonBlocking(target_pair.far);
  std::unique_ptr<Channel> peer, target;
  std::string peer_error, target_error;
  const int done_signal = done_pipe.far;
  std::thread peer_thread([&, fd = peer_pair.GiveNear()] {
    peer = Channel::Establish(fd, peer_role, fixture.key, fixture.service, kHandshakeTimeoutMs, peer_error);
    if (write(done_signal, "p", 1) != 1) __builtin_trap();
  });
  std::thread target_thread([&, fd = target_pair.GiveNear()] {
    target = Channel::Establish(fd, role, fixture.key, fixture.service, kHandshakeTimeoutMs, target_error);
    if (write(done_signal, "t", 1) != 1) __builtin_trap();
  });
  const bool edited = RelayHandshake(peer_pair.far, target_pair.far, done_pipe.near, edits);
  peer_thread.join();
  target_thread.join();
  if (!edited && (!peer || !target)) __builtin_trap();  // an untouched handshake between holders of one key
  if (!target) {
    if (target_error.empty()) __builtin_trap();
    return;
  }
  if (!peer) return;  // the target stands alone: it would only wait

  // The peer's records: sent, then forwarded as the input says.
  const int from_peer = peer_pair.far, to_target = target_pair.far;
  PeerStream stream;
  std::vector<unsigned char> last_record;
  std::size_t queued = 0;
  bool room = true;
  bool peer_closed = false;  // a closed channel sends nothing more
  // Every byte forwarded once, as sent, nothing added. (A changed stream header passes the
  // handshake, which does not prove it: the first record then fails authentication.)
  bool untouched = !edited;
  auto forward = [&](const std::vector<unsigned char>& bytes) {
    queued += bytes.size();
    room = room && queued <= kMaxQueued && Put(to_target, bytes.data(), bytes.size());
  };
  auto send_message = [&](std::size_t most) {
    const std::vector<unsigned char> message =
        input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(0, most));
    if (peer->Send(message.data(), message.size()) != dispkit::transport::kReceived) __builtin_trap();
    stream.sent.insert(stream.sent.end(), message.begin(), message.end());
    return TakeAll(from_peer);
  };
  for (int op = 0; room && op < 48 && input.remaining_bytes() > 0; ++op) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0:  // a message as sent
        if (peer_closed) break;
        last_record = send_message(9000);
        forward(last_record);
        break;
      case 1: {  // a message whose records are changed on the way
        if (peer_closed) break;
        std::vector<unsigned char> record = send_message(5000);
        const std::size_t at = record.empty() ? 0 : input.ConsumeIntegral<std::size_t>() % record.size();
        switch (input.ConsumeIntegralInRange(0, 3)) {
          case 0: record[at] ^= static_cast<unsigned char>(input.ConsumeIntegralInRange(1, 255)); break;
          case 1: record.resize(at); break;
          case 2:
            record.clear();  // dropped: the next record arrives out of order
            break;
          default: {
            const std::vector<unsigned char> once = record;
            record.insert(record.end(), once.begin(), once.end());  // twice
            break;
          }
        }
        forward(record);
        last_record = record;
        untouched = false;
        break;
      }
      case 2:  // bytes of the man in the middle's own
        forward(input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(0, 600)));
        untouched = false;
        break;
      case 3:  // the last record again
        forward(last_record);
        untouched = untouched && last_record.empty();
        break;
      default:  // the peer ends its direction
        if (peer_closed) break;
        peer->Close();
        peer_closed = true;
        last_record = TakeAll(from_peer);
        forward(last_record);
        break;
    }
  }
  shutdown(to_target, SHUT_WR);

  // The target reads as the input says, then on until the stream fails or ends: every wait
  // ends at the connection's end. The agent may read through its stream object.
  Channel* const channel = target.get();
  std::unique_ptr<TransportStream> agent_stream;
  if (role == Role::kAgent && input.ConsumeBool()) agent_stream = dispkit::transport::WrapChannel(std::move(target));
  std::vector<unsigned char> buffer;
  auto receive = [&](std::size_t length, int timeout_ms) {
    buffer.assign(length, 0);
    std::size_t count = 0;
    int status;
    if (agent_stream) {
      DWORD received = 0;
      status = agent_stream->Receive(buffer.data(), static_cast<DWORD>(length), &received);
      count = received;
    } else {
      status = channel->Receive(buffer.data(), length, timeout_ms, &count);
    }
    if (status == dispkit::transport::kFailed && channel->Error().empty()) __builtin_trap();  // failed, no reason
    if (count > length || (status == dispkit::transport::kReceived && count != length)) __builtin_trap();
    stream.Delivered(buffer.data(), count);
    return status;
  };
  int status = dispkit::transport::kReceived;
  for (int reads = 0; status == dispkit::transport::kReceived && reads < 64 && input.remaining_bytes() > 0; ++reads) {
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(1, 10000);
    status = receive(length, input.ConsumeBool() ? -1 : kHandshakeTimeoutMs);
  }
  // The rest a record at a time, so that no read asks past the end of what was sent.
  while (status == dispkit::transport::kReceived) status = receive(std::max<std::size_t>(channel->Pending(), 1), -1);
  // Nothing changed on the way: everything the peer sent arrives.
  if (untouched && room && stream.delivered != stream.sent.size()) __builtin_trap();

  const unsigned char reply[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  if (agent_stream) {
    agent_stream->Send(reply, sizeof reply);
    agent_stream->Close();
  } else {
    channel->Send(reply, sizeof reply);
    channel->Close();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const Role role = (options & 1) ? Role::kDesk : Role::kAgent;
  if (options & 2) {
    RunRaw(role, data + 1, size - 1);
  } else {
    FuzzedDataProvider input(data + 1, size - 1);
    RunThroughRelay(role, input);
  }
  return 0;
}
