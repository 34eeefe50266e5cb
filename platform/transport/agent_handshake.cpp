// The agent's half of the handshake: it names its board first, checks the desk's proof, then proves the key itself.
// SPDX-License-Identifier: MIT
#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "platform/transport/deadline.h"
#include "handshake.h"

namespace dispkit::transport {

std::unique_ptr<Channel> EstablishAgent(int fd, const SecretKey& key, const ServiceId& service, const std::string& name,
                                        int timeout_ms, std::string& error, HandshakeEnd* end) {
  std::unique_ptr<Channel> channel(new Channel(fd));
  if (end) *end = HandshakeEnd::kRefused;
  if (!name.empty() && !IsBoardName(name)) {
    error = "'" + name + "' is not a board name (1-64 letters, digits, '-', '_', '.')";
    return nullptr;
  }
  channel->name_ = name;
  // The socket blocks: a wait without a deadline is then one call, and calls with a
  // deadline say MSG_DONTWAIT themselves.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const long long deadline = DeadlineIn(timeout_ms);
  const int wait_ms = timeout_ms < 0 ? -1 : std::max(timeout_ms, 1);
  std::vector<unsigned char>& inbox = channel->inbox_;
  // Reads exactly `need` more handshake bytes; what follows them stays for the records.
  auto expect = [&](std::size_t need, const char* what) {
    const int status = channel->FillInbox(need, deadline, wait_ms, error);
    if (status == 1) error = std::string("the peer closed the connection ") + what;
    if (status == -2) error = "the peer sent nothing within the time limit";
    return status == 0;
  };
  auto take = [&](unsigned char* to, std::size_t count) {
    std::memcpy(to, inbox.data(), count);
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
  };

  const KeyPair ours;
  Hello hello;
  hello.service = service;
  hello.public_key = ours.public_key;
  const bool can_aes = HardwareAes();
  MakeStreamHeader(hello.stream_header.data(), can_aes);
  const std::vector<unsigned char> agent_hello = EncodeAgentHello(hello, name);
  if (!WriteAll(fd, agent_hello.data(), agent_hello.size(), deadline, error)) return nullptr;

  if (!expect(kHelloMagic.size(), "before its hello")) {
    // Gone before a word: a desk that could not take us on this connection (too many at
    // once, or just starting) may take us on the next.
    if (end && error.find("closed the connection") != std::string::npos) *end = HandshakeEnd::kDeskAbsent;
    return nullptr;
  }
  if (std::equal(kBusyMagic.begin(), kBusyMagic.end(), inbox.begin())) {
    error = "the desk is serving another agent";
    if (end) *end = HandshakeEnd::kDeskBusy;
    return nullptr;
  }
  if (std::equal(kUnknownBoardMagic.begin(), kUnknownBoardMagic.end(), inbox.begin())) {
    error = "the desk does not take board " + (name.empty() ? std::string("without a name") : name) +
            " (no key file for it there, or not among the boards it waits for)";
    return nullptr;
  }
  if (!std::equal(kHelloMagic.begin(), kHelloMagic.end(), inbox.begin())) {
    error = "the peer does not speak the dispkit transport";
    return nullptr;
  }
  if (!expect(kDeskHelloBytes, "inside its hello")) return nullptr;
  HelloBytes desk_hello_bytes;
  take(desk_hello_bytes.data(), desk_hello_bytes.size());
  unsigned char desk_proof[kProofBytes];
  take(desk_proof, sizeof desk_proof);
  const Hello desk_hello = DecodeHello(desk_hello_bytes.data());

  const Digest th = Transcript(agent_hello, desk_hello_bytes);
  if (!ProofMatches(MakeProof(key, ProofRole::kDesk, th), desk_proof)) {
    error = kProofRefused;
    return nullptr;
  }
  if (desk_hello.service != service) {
    error = "the peer serves another service " + ServiceText(desk_hello.service) + ", not " + ServiceText(service);
    return nullptr;
  }
  const bool aes = SaysAes(desk_hello.stream_header.data());
  if (aes && !can_aes) {
    error = "the peer chose AES-256-GCM, which this processor cannot run";
    return nullptr;
  }
  SessionKey desk_to_agent_kx, agent_to_desk_kx;
  if (crypto_kx_client_session_keys(desk_to_agent_kx.data(), agent_to_desk_kx.data(), ours.public_key.data(),
                                    ours.secret_key.data(), desk_hello.public_key.data()) != 0) {
    error = "the peer sent an unusable public key";
    return nullptr;
  }
  StreamKeys keys;
  DeriveStreamKeys(key, th, agent_to_desk_kx, desk_to_agent_kx, keys);

  const Proof agent_proof = MakeProof(key, ProofRole::kAgent, th);
  if (!WriteAll(fd, agent_proof.data(), agent_proof.size(), deadline, error)) return nullptr;
  if (!expect(kDeskFinishBytes, "and refused this agent's proof (the key files differ, or the connection was altered)"))
    return nullptr;
  unsigned char accepted[kProofBytes];
  take(accepted, sizeof accepted);
  if (!ProofMatches(MakeProof(key, ProofRole::kAccept, th), accepted)) {
    error = kProofRefused;
    return nullptr;
  }
  channel->tx_.Start(keys.agent_to_desk.data(), hello.stream_header.data(), aes);
  channel->rx_.Start(keys.desk_to_agent.data(), desk_hello.stream_header.data(), aes);
  return channel;
}

}  // namespace dispkit::transport
