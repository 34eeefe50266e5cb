// The authenticated channel: the pre-shared-key handshake and secretstream records in each direction.
//
// Handshake (fixed sizes, no length fields):
//   agent -> desk  hello   "DKT1" | service(16) | agent kx public key(32)                  52 bytes
//   desk -> agent  hello   "DKT1" | service(16) | desk kx public key(32) | desk proof(32)  84 bytes
//   agent -> desk  finish  agent proof(32) | agent->desk secretstream header(24)           56 bytes
//   desk -> agent  finish  desk->agent secretstream header(24)                             24 bytes
// th = BLAKE2b(agent hello | desk hello without its proof). A proof is BLAKE2b keyed with
// the pre-shared key over a label naming the role and th, so neither side's proof can be
// reflected as the other's, and the ephemeral keys in th make every session's proofs new.
// Each direction's stream key is BLAKE2b keyed with the pre-shared key over the direction's
// label, its crypto_kx session key and th: a passive listener learns nothing, and an active
// one without the key can neither finish the handshake nor read or change a record.
//
// Records: length(4, little-endian, authenticated as additional data) | ciphertext. A record
// with the FINAL tag and no data ends that direction cleanly.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/transport/deadline.h"
#include "platform/transport/transport.h"

namespace dispkit::transport {
namespace {

constexpr unsigned char kMagic[4] = {'D', 'K', 'T', '1'};
constexpr std::size_t kPublicKey = crypto_kx_PUBLICKEYBYTES;
constexpr std::size_t kProof = 32;
constexpr std::size_t kHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kAgentHello = sizeof kMagic + kServiceBytes + kPublicKey;
constexpr std::size_t kDeskHelloBody = sizeof kMagic + kServiceBytes + kPublicKey;
constexpr std::size_t kDeskHello = kDeskHelloBody + kProof;
constexpr std::size_t kAgentFinish = kProof + kHeader;
constexpr std::size_t kDeskFinish = kHeader;
constexpr std::size_t kLengthField = 4;
constexpr std::size_t kAuthBytes = crypto_secretstream_xchacha20poly1305_ABYTES;

constexpr const char* kAgentProofLabel = "dispkit transport 1: agent proof";
constexpr const char* kDeskProofLabel = "dispkit transport 1: desk proof";
constexpr const char* kAgentToDeskLabel = "dispkit transport 1: agent to desk";
constexpr const char* kDeskToAgentLabel = "dispkit transport 1: desk to agent";

using Digest = std::array<unsigned char, 32>;

// BLAKE2b-256 keyed with the pre-shared key over label | parts.
Digest KeyedHash(const SecretKey& key, const char* label, std::initializer_list<std::pair<const void*, std::size_t>> parts) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.bytes.data(), key.bytes.size(), 32);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label), std::strlen(label));
  for (const auto& [data, size] : parts) crypto_generichash_update(&state, static_cast<const unsigned char*>(data), size);
  Digest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  sodium_memzero(&state, sizeof state);
  return digest;
}

std::string ServiceText(const unsigned char* id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id[3], id[2],
                id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  return text;
}

// The socket blocks; with a deadline each call is made not to, and poll does the waiting.
bool WriteAll(int fd, const unsigned char* bytes, std::size_t length, long long deadline, std::string& error) {
  const int flags = MSG_NOSIGNAL | (deadline >= 0 ? MSG_DONTWAIT : 0);
  while (length > 0) {
    const ssize_t sent = send(fd, bytes, length, flags);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = WaitFor(fd, POLLOUT, deadline);
      if (ready > 0) continue;
      error = ready == 0 ? "the peer takes no data (timed out)" : std::string("cannot send: ") + std::strerror(errno);
      return false;
    }
    error = std::string("cannot send: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Reads until `inbox` holds `need` bytes: 0 done, 1 the connection ended first, -1 failed or
// timed out. A blocking read with the socket's receive timeout set to `wait_ms` (-1: none)
// is the whole wait, one call per arrival; `armed_ms` remembers what the socket has, so it
// is set only when it changes. A peer that trickles bytes is cut off at `deadline`, at
// most one wait late.
int FillInbox(int fd, std::vector<unsigned char>& inbox, std::size_t need, long long deadline, int wait_ms,
              int& armed_ms, std::string& error) {
  if (armed_ms != wait_ms) {
    timeval limit{};
    if (wait_ms > 0) limit = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    armed_ms = wait_ms;
  }
  unsigned char chunk[16384];
  while (inbox.size() < need) {
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      inbox.insert(inbox.end(), chunk, chunk + got);
      if (inbox.size() < need && deadline >= 0 && NowMs() >= deadline) break;
      continue;
    }
    // A reset is how a peer that closed with our bytes unread goes away: the same end.
    if (got == 0 || errno == ECONNRESET) return 1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    error = std::string("cannot receive: ") + std::strerror(errno);
    return -1;
  }
  if (inbox.size() >= need) return 0;
  error = "the peer sent nothing within the time limit";
  return -1;
}

}  // namespace

std::unique_ptr<Channel> Channel::Establish(int fd, Role role, const SecretKey& key, const ServiceId& service,
                                            int timeout_ms, std::string& error) {
  std::unique_ptr<Channel> channel(new Channel(fd));
  if (sodium_init() < 0) {
    error = "libsodium cannot be initialised";
    return nullptr;
  }
  // The socket blocks: a wait without a deadline is then one call, and calls with a
  // deadline say MSG_DONTWAIT themselves.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const long long deadline = DeadlineIn(timeout_ms);
  std::vector<unsigned char>& inbox = channel->inbox_;
  // Reads exactly `need` more handshake bytes; what follows them stays for the records.
  auto expect = [&](std::size_t need, const char* what) {
    const int status =
        FillInbox(fd, inbox, need, deadline, timeout_ms < 0 ? -1 : std::max(timeout_ms, 1), channel->armed_ms_, error);
    if (status == 1) error = std::string("the peer closed the connection ") + what;
    return status == 0;
  };
  auto take = [&](unsigned char* to, std::size_t count) {
    std::memcpy(to, inbox.data(), count);
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
  };

  unsigned char public_key[kPublicKey], secret_key[crypto_kx_SECRETKEYBYTES];
  crypto_kx_keypair(public_key, secret_key);
  struct Wipe {
    unsigned char* bytes;
    std::size_t size;
    ~Wipe() { sodium_memzero(bytes, size); }
  } wipe_secret{secret_key, sizeof secret_key};

  unsigned char agent_hello[kAgentHello], desk_hello[kDeskHello];
  unsigned char rx_key[crypto_kx_SESSIONKEYBYTES], tx_key[crypto_kx_SESSIONKEYBYTES];
  Wipe wipe_rx{rx_key, sizeof rx_key}, wipe_tx{tx_key, sizeof tx_key};
  auto fill_hello = [&](unsigned char* hello) {
    std::memcpy(hello, kMagic, sizeof kMagic);
    std::memcpy(hello + 4, service.data(), kServiceBytes);
    std::memcpy(hello + 4 + kServiceBytes, public_key, kPublicKey);
  };
  auto transcript = [&] {
    Digest th;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, th.size());
    crypto_generichash_update(&state, agent_hello, sizeof agent_hello);
    crypto_generichash_update(&state, desk_hello, kDeskHelloBody);
    crypto_generichash_final(&state, th.data(), th.size());
    return th;
  };
  // Stream keys: each direction's kx session key bound to the pre-shared key and the transcript.
  auto derive = [&](const Digest& th, Digest& agent_to_desk, Digest& desk_to_agent) {
    const unsigned char* a2d = role == Role::kAgent ? tx_key : rx_key;
    const unsigned char* d2a = role == Role::kAgent ? rx_key : tx_key;
    agent_to_desk = KeyedHash(key, kAgentToDeskLabel, {{a2d, sizeof tx_key}, {th.data(), th.size()}});
    desk_to_agent = KeyedHash(key, kDeskToAgentLabel, {{d2a, sizeof tx_key}, {th.data(), th.size()}});
  };
  auto bad_magic = [&] { return std::memcmp(inbox.data(), kMagic, sizeof kMagic) != 0; };
  Digest agent_to_desk{}, desk_to_agent{};
  struct WipeDigests {
    Digest* a;
    Digest* b;
    ~WipeDigests() {
      sodium_memzero(a->data(), a->size());
      sodium_memzero(b->data(), b->size());
    }
  } wipe_digests{&agent_to_desk, &desk_to_agent};

  if (role == Role::kAgent) {
    fill_hello(agent_hello);
    if (!WriteAll(fd, agent_hello, sizeof agent_hello, deadline, error)) return nullptr;
    if (!expect(sizeof kMagic, "before its hello")) return nullptr;
    if (bad_magic()) {
      error = "the peer does not speak the dispkit transport";
      return nullptr;
    }
    if (!expect(kDeskHello, "inside its hello")) return nullptr;
    take(desk_hello, kDeskHello);
    const Digest th = transcript();
    const Digest desk_proof = KeyedHash(key, kDeskProofLabel, {{th.data(), th.size()}});
    if (crypto_verify_32(desk_proof.data(), desk_hello + kDeskHelloBody) != 0) {
      error = "the peer does not hold this key (the two key files differ)";
      return nullptr;
    }
    if (std::memcmp(desk_hello + 4, service.data(), kServiceBytes) != 0) {
      error = "the peer serves another service " + ServiceText(desk_hello + 4) + ", not " + ServiceText(service.data());
      return nullptr;
    }
    if (crypto_kx_client_session_keys(rx_key, tx_key, public_key, secret_key, desk_hello + 4 + kServiceBytes) != 0) {
      error = "the peer sent an unusable public key";
      return nullptr;
    }
    derive(th, agent_to_desk, desk_to_agent);
    unsigned char finish[kAgentFinish];
    const Digest agent_proof = KeyedHash(key, kAgentProofLabel, {{th.data(), th.size()}});
    std::memcpy(finish, agent_proof.data(), kProof);
    crypto_secretstream_xchacha20poly1305_init_push(&channel->tx_, finish + kProof, agent_to_desk.data());
    if (!WriteAll(fd, finish, sizeof finish, deadline, error)) return nullptr;
    if (!expect(kDeskFinish, "and refused this agent")) return nullptr;
    unsigned char header[kHeader];
    take(header, kHeader);
    if (crypto_secretstream_xchacha20poly1305_init_pull(&channel->rx_, header, desk_to_agent.data()) != 0) {
      error = "the peer sent an unusable stream header";
      return nullptr;
    }
    return channel;
  }

  if (!expect(sizeof kMagic, "before its hello")) return nullptr;
  if (bad_magic()) {
    error = "the peer does not speak the dispkit transport";
    return nullptr;
  }
  if (!expect(kAgentHello, "inside its hello")) return nullptr;
  take(agent_hello, kAgentHello);
  // Our hello names the service we serve even to a peer that asks for another, so that it
  // refuses with a clear reason; such a peer sends no proof, so we stop here as well.
  fill_hello(desk_hello);
  const Digest th = transcript();
  const Digest desk_proof = KeyedHash(key, kDeskProofLabel, {{th.data(), th.size()}});
  std::memcpy(desk_hello + kDeskHelloBody, desk_proof.data(), kProof);
  if (!WriteAll(fd, desk_hello, sizeof desk_hello, deadline, error)) return nullptr;
  if (std::memcmp(agent_hello + 4, service.data(), kServiceBytes) != 0) {
    error = "the peer asks for another service " + ServiceText(agent_hello + 4);
    return nullptr;
  }
  if (!expect(kAgentFinish, "before proving that it holds the key (different key files?)")) return nullptr;
  unsigned char finish[kAgentFinish];
  take(finish, kAgentFinish);
  const Digest agent_proof = KeyedHash(key, kAgentProofLabel, {{th.data(), th.size()}});
  if (crypto_verify_32(agent_proof.data(), finish) != 0) {
    error = "the peer does not hold this key (the two key files differ)";
    return nullptr;
  }
  if (crypto_kx_server_session_keys(rx_key, tx_key, public_key, secret_key, agent_hello + 4 + kServiceBytes) != 0) {
    error = "the peer sent an unusable public key";
    return nullptr;
  }
  derive(th, agent_to_desk, desk_to_agent);
  if (crypto_secretstream_xchacha20poly1305_init_pull(&channel->rx_, finish + kProof, agent_to_desk.data()) != 0) {
    error = "the peer sent an unusable stream header";
    return nullptr;
  }
  unsigned char header[kHeader];
  crypto_secretstream_xchacha20poly1305_init_push(&channel->tx_, header, desk_to_agent.data());
  if (!WriteAll(fd, header, sizeof header, deadline, error)) return nullptr;
  return channel;
}

Channel::~Channel() {
  if (fd_ >= 0) close(fd_);
  sodium_memzero(&tx_, sizeof tx_);
  sodium_memzero(&rx_, sizeof rx_);
}

int Channel::Fail(const std::string& reason) {
  if (!broken_) error_ = reason;
  broken_ = true;
  return kFailed;
}

bool Channel::SendRecord(const unsigned char* bytes, std::size_t length, unsigned char tag) {
  const std::size_t sealed = length + kAuthBytes;
  scratch_.resize(kLengthField + sealed);
  for (std::size_t i = 0; i < kLengthField; ++i) scratch_[i] = static_cast<unsigned char>(sealed >> (8 * i));
  crypto_secretstream_xchacha20poly1305_push(&tx_, scratch_.data() + kLengthField, nullptr, bytes, length,
                                             scratch_.data(), kLengthField, tag);
  std::string error;
  if (!WriteAll(fd_, scratch_.data(), scratch_.size(), -1, error)) {
    Fail(error);
    return false;
  }
  return true;
}

int Channel::Send(const void* bytes, std::size_t length) {
  if (broken_ || closed_) return Fail("the stream is closed");
  const auto* at = static_cast<const unsigned char*>(bytes);
  do {
    const std::size_t part = std::min(length, kMaxRecord);
    if (!SendRecord(at, part, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)) return kFailed;
    at += part;
    length -= part;
  } while (length > 0);
  return kReceived;
}

int Channel::ReadRecord(long long deadline, int wait_ms) {
  std::string error;
  int status = FillInbox(fd_, inbox_, kLengthField, deadline, wait_ms, armed_ms_, error);
  if (status == 1) {
    return Fail(inbox_.empty() ? "the peer closed the connection without ending the stream"
                               : "the connection ended inside a record");
  }
  if (status < 0) return Fail(error);
  std::size_t sealed = 0;
  for (std::size_t i = 0; i < kLengthField; ++i) sealed |= static_cast<std::size_t>(inbox_[i]) << (8 * i);
  if (sealed < kAuthBytes || sealed > kMaxRecord + kAuthBytes) {
    return Fail("the peer sent a record of " + std::to_string(sealed) + " bytes (allowed " + std::to_string(kAuthBytes) +
                "-" + std::to_string(kMaxRecord + kAuthBytes) + ")");
  }
  status = FillInbox(fd_, inbox_, kLengthField + sealed, deadline, wait_ms, armed_ms_, error);
  if (status == 1) return Fail("the connection ended inside a record");
  if (status < 0) return Fail(error);
  plain_.resize(sealed - kAuthBytes);
  unsigned long long opened = 0;
  unsigned char tag = 0;
  if (crypto_secretstream_xchacha20poly1305_pull(&rx_, plain_.data(), &opened, &tag, inbox_.data() + kLengthField,
                                                 sealed, inbox_.data(), kLengthField) != 0) {
    plain_.clear();
    return Fail("a record failed authentication (changed, forged or out of order)");
  }
  inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(kLengthField + sealed));
  plain_.resize(opened);
  plain_pos_ = 0;
  if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
    if (opened != 0) return Fail("the peer's final record carries data");
    return kPeerEnded;
  }
  if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) return Fail("the peer sent a record with an unknown tag");
  return kReceived;
}

int Channel::Receive(void* bytes, std::size_t length, int timeout_ms, std::size_t* received) {
  std::size_t copied = 0;
  int status = kReceived;
  const long long deadline = DeadlineIn(timeout_ms);
  auto* to = static_cast<unsigned char*>(bytes);
  while (copied < length) {
    if (broken_ || closed_) {
      status = Fail("the stream is closed");
      break;
    }
    if (plain_pos_ < plain_.size()) {
      const std::size_t part = std::min(length - copied, plain_.size() - plain_pos_);
      std::memcpy(to + copied, plain_.data() + plain_pos_, part);
      plain_pos_ += part;
      copied += part;
      continue;
    }
    if (peer_ended_) {
      // Ended between messages is a clean end; ended with part of a message delivered is not.
      status = copied == 0 ? kPeerEnded : Fail("the peer ended the stream inside a message");
      break;
    }
    if (ReadRecord(deadline, timeout_ms < 0 ? -1 : std::max(timeout_ms, 1)) == kPeerEnded) peer_ended_ = true;
  }
  if (received) *received = copied;
  return status;
}

void Channel::Close() {
  if (closed_) return;
  if (!broken_) SendRecord(nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
  closed_ = true;
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_WR);
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace dispkit::transport
