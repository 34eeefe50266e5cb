// The desk's half of the handshake as a state machine over the bytes that have arrived, and its blocking form.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/transport/deadline.h"
#include "handshake.h"

namespace dispkit::transport {

// What the desk keeps between the agent's hello and its finish.
struct DeskHandshake::Secrets {
  KeyPair ours;
  SecretKey key;  // the board's
  std::vector<unsigned char> agent_hello;
  Hello agent{};
  StreamHeader desk_header{};
  Digest transcript{};
};

DeskHandshake::DeskHandshake(int fd, const SecretKey& key, const ServiceId& service)
    : DeskHandshake(
          fd,
          [&key](const std::string&, SecretKey& board_key, std::string&) {
            std::copy(key.bytes.begin(), key.bytes.end(), board_key.bytes.begin());
            return true;
          },
          service) {}

DeskHandshake::DeskHandshake(int fd, KeyLookup lookup, const ServiceId& service)
    : fd_(fd), lookup_(std::move(lookup)), service_(service) {
  // Picks libsodium's implementations for this processor; safe to call again and again.
  if (sodium_init() < 0) Failed("libsodium cannot be initialised");
}

DeskHandshake::~DeskHandshake() {
  if (fd_ >= 0) close(fd_);
}

DeskHandshake::Progress DeskHandshake::Failed(const std::string& reason) {
  error_ = reason;
  stage_ = Stage::kAborted;
  secrets_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return Progress::kAborted;
}

DeskHandshake::Progress DeskHandshake::Advance() {
  if (stage_ == Stage::kAborted) return Progress::kAborted;
  if (stage_ == Stage::kEstablished) return Progress::kEstablished;
  // Only the bytes of the step at hand are taken off the socket: an agent's first records
  // may follow its finish, and stay there for the channel.
  for (;;) {
    std::size_t need = kAgentFinishBytes;
    if (stage_ == Stage::kHello) {
      need = kAgentHelloFixedBytes;
      // The name's length is known once the fixed part is in: read on for the name.
      if (inbox_.size() >= kAgentHelloFixedBytes) {
        if (!std::equal(kHelloMagic.begin(), kHelloMagic.end(), inbox_.begin()))
          return Failed("the peer does not speak the dispkit transport");
        if (inbox_[kHelloBytes] > kMaxNameBytes) return Failed("the peer sent a board name longer than 64 bytes");
        need += inbox_[kHelloBytes];
      }
    }
    if (inbox_.size() < need) {
      unsigned char chunk[kAgentHelloFixedBytes + 255];
      const ssize_t got = recv(fd_, chunk, need - inbox_.size(), MSG_DONTWAIT);
      if (got > 0) {
        inbox_.insert(inbox_.end(), chunk, chunk + got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Not our protocol is told as soon as its first bytes show it.
        if (stage_ == Stage::kHello && inbox_.size() >= kHelloMagic.size() &&
            !std::equal(kHelloMagic.begin(), kHelloMagic.end(), inbox_.begin())) {
          return Failed("the peer does not speak the dispkit transport");
        }
        return Progress::kWaiting;
      } else if (got == 0 || errno == ECONNRESET) {
        if (stage_ == Stage::kFinish) {
          return Failed(std::string("the peer closed the connection before proving that it holds the key (") +
                        kProofRefused + ")");
        }
        return Failed(inbox_.empty() ? "the peer closed the connection before its hello"
                                     : "the peer closed the connection inside its hello");
      } else {
        return Failed(std::string("cannot receive: ") + std::strerror(errno));
      }
      continue;
    }
    const Progress step = stage_ == Stage::kHello ? AnswerHello() : CheckFinish();
    if (step != Progress::kWaiting) return step;
  }
}

DeskHandshake::Progress DeskHandshake::AnswerHello() {
  if (!std::equal(kHelloMagic.begin(), kHelloMagic.end(), inbox_.begin())) {
    return Failed("the peer does not speak the dispkit transport");
  }
  const std::string name(inbox_.begin() + kAgentHelloFixedBytes, inbox_.end());
  if (!name.empty() && !IsBoardName(name)) return Failed("the peer sent a board name that is not one");
  name_ = name;
  named_ = true;
  secrets_ = std::make_unique<Secrets>();
  std::string reason;
  if (!lookup_(name, secrets_->key, reason)) {
    // Told to the agent, so that it says which board the desk does not take.
    send(fd_, kUnknownBoardMagic.data(), kUnknownBoardMagic.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return Failed(reason);
  }
  secrets_->agent_hello.assign(inbox_.begin(), inbox_.end());
  inbox_.clear();
  secrets_->agent = DecodeHello(secrets_->agent_hello.data());
  // Our hello names the service we serve even to a peer that asks for another, so that it
  // refuses with a clear reason; such a peer sends no proof, so we stop here as well.
  Hello hello;
  hello.service = service_;
  hello.public_key = secrets_->ours.public_key;
  MakeStreamHeader(hello.stream_header.data(), SaysAes(secrets_->agent.stream_header.data()) && HardwareAes());
  secrets_->desk_header = hello.stream_header;
  const HelloBytes desk_hello = EncodeHello(hello);
  secrets_->transcript = Transcript(secrets_->agent_hello, desk_hello);
  const Proof proof = MakeProof(secrets_->key, ProofRole::kDesk, secrets_->transcript);
  unsigned char reply[kDeskHelloBytes];
  std::copy(desk_hello.begin(), desk_hello.end(), reply);
  std::copy(proof.begin(), proof.end(), reply + kHelloBytes);
  // A new connection's send buffer always holds these bytes: this never waits.
  std::string error;
  if (!WriteAll(fd_, reply, sizeof reply, NowMs(), error)) return Failed(error);
  if (secrets_->agent.service != service_)
    return Failed("the peer asks for another service " + ServiceText(secrets_->agent.service));
  stage_ = Stage::kFinish;
  return Progress::kWaiting;
}

DeskHandshake::Progress DeskHandshake::CheckFinish() {
  Secrets& secrets = *secrets_;
  if (!ProofMatches(MakeProof(secrets.key, ProofRole::kAgent, secrets.transcript), inbox_.data())) {
    return Failed(kProofRefused);
  }
  inbox_.clear();
  SessionKey desk_to_agent_kx, agent_to_desk_kx;
  if (crypto_kx_server_session_keys(agent_to_desk_kx.data(), desk_to_agent_kx.data(), secrets.ours.public_key.data(),
                                    secrets.ours.secret_key.data(), secrets.agent.public_key.data()) != 0) {
    return Failed("the peer sent an unusable public key");
  }
  StreamKeys keys;
  DeriveStreamKeys(secrets.key, secrets.transcript, agent_to_desk_kx, desk_to_agent_kx, keys);
  std::unique_ptr<Channel> channel(new Channel(fd_));
  const bool aes = SaysAes(secrets.desk_header.data());
  channel->rx_.Start(keys.agent_to_desk.data(), secrets.agent.stream_header.data(), aes);
  channel->tx_.Start(keys.desk_to_agent.data(), secrets.desk_header.data(), aes);
  channel->name_ = name_;
  const Proof accepted = MakeProof(secrets.key, ProofRole::kAccept, secrets.transcript);
  std::string error;
  if (!WriteAll(fd_, accepted.data(), accepted.size(), NowMs(), error)) {
    channel->fd_ = -1;
    return Failed(error);
  }
  // The channel's records block in recv with a receive timeout; the handshake did not wait.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  fd_ = -1;  // the channel has it now
  secrets_.reset();
  channel_ = std::move(channel);
  stage_ = Stage::kEstablished;
  return Progress::kEstablished;
}

std::unique_ptr<Channel> DeskHandshake::TakeChannel() { return std::move(channel_); }

void DeskHandshake::RefuseBusy() {
  if (fd_ < 0) return;
  // Only an agent still waiting for our hello can read this as the reason.
  if (stage_ == Stage::kHello) send(fd_, kBusyMagic.data(), kBusyMagic.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  Failed("another agent has the session");
}

}  // namespace dispkit::transport
