// The authenticated channel: sealed records in each direction over a socket that the handshake set up.
// SPDX-License-Identifier: MIT
//
// Records: length(4, little-endian, authenticated as additional data) | ciphertext | tag(16),
// sealed with AES-256-GCM when both ends have the processor's AES instructions, else with
// ChaCha20-Poly1305 (IETF): the agent is a ping-pong of short records, where sealing is a
// fair part of the round trip (secretstream's extra block for its tag, or ChaCha20 itself,
// cost 2.8 and 2.0 us a read against 0.75 us). The nonce is the
// direction's base with the record's number XORed into its first 8 bytes; each direction has
// its own key, so a record can be neither replayed, dropped, moved nor reflected. The top bit
// of the length marks the final record, which carries no data and ends that direction cleanly. The handshake's two halves are
// in agent_handshake.cpp and desk_handshake.cpp.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/transport/deadline.h"
#include "handshake.h"

namespace dispkit::transport {
namespace {

constexpr std::size_t kLengthField = 4;
constexpr std::size_t kAuthBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kAuthBytes == crypto_aead_aes256gcm_ABYTES &&
              crypto_aead_chacha20poly1305_ietf_NPUBBYTES == crypto_aead_aes256gcm_NPUBBYTES);
constexpr std::uint32_t kFinalRecord = 0x80000000u;

// The later of two deadlines is no limit at all when either is none (-1).
long long Sooner(long long a, long long b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

std::unique_ptr<Channel> Channel::Establish(int fd, Role role, const SecretKey& key, const ServiceId& service,
                                            int timeout_ms, std::string& error, HandshakeEnd* end,
                                            const std::string& name) {
  if (end) *end = HandshakeEnd::kRefused;
  if (sodium_init() < 0) {
    close(fd);
    error = "libsodium cannot be initialised";
    return nullptr;
  }
  if (role == Role::kAgent) return EstablishAgent(fd, key, service, name, timeout_ms, error, end);
  const long long deadline = DeadlineIn(timeout_ms);
  DeskHandshake handshake(fd, key, service);
  for (;;) {
    const DeskHandshake::Progress progress = handshake.Advance();
    if (progress == DeskHandshake::Progress::kEstablished) return handshake.TakeChannel();
    if (progress == DeskHandshake::Progress::kAborted) {
      error = handshake.Error();
      return nullptr;
    }
    const int ready = WaitFor(handshake.Socket(), POLLIN, deadline);
    if (ready <= 0) {
      error = ready == 0 ? "the peer sent nothing within the time limit"
                         : std::string("cannot wait: ") + std::strerror(errno);
      return nullptr;
    }
  }
}

void Channel::Direction::Start(const unsigned char* stream_key, const unsigned char* header, bool use_hardware_aes) {
  std::copy(stream_key, stream_key + key.size(), key.bytes.begin());
  std::copy(header, header + nonce_base.size(), nonce_base.begin());
  records = 0;
  hardware_aes = use_hardware_aes;
  if (hardware_aes) crypto_aead_aes256gcm_beforenm(AesState(), key.data());
}

std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> Channel::Direction::NextNonce() {
  auto nonce = nonce_base;
  for (std::size_t i = 0; i < 8; ++i) nonce[i] ^= static_cast<unsigned char>(records >> (8 * i));
  ++records;
  return nonce;
}

void Channel::Direction::Seal(unsigned char* out, const unsigned char* bytes, std::size_t length,
                              const unsigned char* ad, std::size_t ad_length) {
  const auto nonce = NextNonce();
  if (hardware_aes) {
    crypto_aead_aes256gcm_encrypt_afternm(out, nullptr, bytes, length, ad, ad_length, nullptr, nonce.data(),
                                          AesState());
  } else {
    crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, bytes, length, ad, ad_length, nullptr, nonce.data(),
                                              key.data());
  }
}

bool Channel::Direction::Open(unsigned char* out, const unsigned char* sealed, std::size_t sealed_length,
                              const unsigned char* ad, std::size_t ad_length) {
  const auto nonce = NextNonce();
  if (hardware_aes) {
    return crypto_aead_aes256gcm_decrypt_afternm(out, nullptr, nullptr, sealed, sealed_length, ad, ad_length,
                                                 nonce.data(), AesState()) == 0;
  }
  return crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed, sealed_length, ad, ad_length,
                                                   nonce.data(), key.data()) == 0;
}

Channel::~Channel() {
  if (fd_ >= 0) close(fd_);
}

int Channel::Fail(const std::string& reason) {
  if (!broken_) error_ = reason;
  broken_ = true;
  return kFailed;
}

// A blocking read with the socket's receive timeout set to `wait_ms` (-1: none) is the whole
// wait, one call per arrival; armed_ms_ remembers what the socket has, so that it is set
// only when a wait of another length comes, never on the common path.
void Channel::ArmReceiveTimeout(int wait_ms) {
  if (armed_ms_ == wait_ms) return;
  timeval limit{};
  if (wait_ms > 0) limit = {wait_ms / 1000, (wait_ms % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  armed_ms_ = wait_ms;
}

// Reads until inbox_ holds `need` bytes: 0 done, 1 the connection ended first, -1 failed,
// -2 timed out. A peer that trickles bytes is cut off at `deadline`, at most one wait late.
int Channel::FillInbox(std::size_t need, long long deadline, int wait_ms, std::string& error) {
  unsigned char chunk[16384];
  while (inbox_.size() < need) {
    ArmReceiveTimeout(wait_ms);
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      inbox_.insert(inbox_.end(), chunk, chunk + got);
      if (inbox_.size() < need && deadline >= 0 && NowMs() >= deadline) return -2;
      continue;
    }
    // A reset is how a peer that closed with our bytes unread goes away: the same end.
    if (got == 0 || errno == ECONNRESET) return 1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    // The keep-alive probes, or our own unacknowledged bytes, went unanswered.
    if (errno == ETIMEDOUT) {
      error = "the peer stopped answering (no sign of it for " + std::to_string(kPeerGoneAfterS) +
              " s: its host is gone or the network is down)";
      return -1;
    }
    error = std::string("cannot receive: ") + std::strerror(errno);
    return -1;
  }
  return 0;
}

bool Channel::SendRecord(const unsigned char* bytes, std::size_t length, bool final) {
  const std::size_t sealed = length + kAuthBytes;
  scratch_.resize(kLengthField + sealed);
  const std::uint32_t field = static_cast<std::uint32_t>(sealed) | (final ? kFinalRecord : 0);
  for (std::size_t i = 0; i < kLengthField; ++i) scratch_[i] = static_cast<unsigned char>(field >> (8 * i));
  tx_.Seal(scratch_.data() + kLengthField, bytes, length, scratch_.data(), kLengthField);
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
    if (!SendRecord(at, part, false)) return kFailed;
    at += part;
    length -= part;
  } while (length > 0);
  return kReceived;
}

int Channel::ReadRecord(long long deadline, int wait_ms) {
  std::string error;
  // Until a record begins, the caller's wait holds (none for the agent's next command).
  int status = FillInbox(1, deadline, wait_ms, error);
  if (status == 1) return Fail("the peer closed the connection without ending the stream");
  if (status == -2) return Fail("the peer sent nothing within the time limit");
  if (status < 0) return Fail(error);
  // Begun, it must be whole within the record time limit: a peer that stops inside one is
  // broken or gone, and no command can come after it.
  const long long record_deadline = Sooner(deadline, NowMs() + record_limit_ms_);
  const int record_wait = wait_ms < 0 ? record_limit_ms_ : std::min(wait_ms, record_limit_ms_);
  auto cut_short = [&](int fill_status, std::size_t whole) {
    if (fill_status == 1) return Fail("the connection ended inside a record");
    if (fill_status == -2) {
      return Fail("a record stopped arriving midway (" + std::to_string(inbox_.size()) + " of " +
                  std::to_string(whole) + " bytes within the time limit)");
    }
    return Fail(error);
  };
  status = FillInbox(kLengthField, record_deadline, record_wait, error);
  if (status != 0) return cut_short(status, kLengthField);
  std::uint32_t field = 0;
  for (std::size_t i = 0; i < kLengthField; ++i) field |= static_cast<std::uint32_t>(inbox_[i]) << (8 * i);
  const bool final = (field & kFinalRecord) != 0;
  const std::size_t sealed = field & ~kFinalRecord;
  if (sealed < kAuthBytes || sealed > kMaxRecord + kAuthBytes) {
    return Fail("the peer sent a record of " + std::to_string(sealed) + " bytes (allowed " +
                std::to_string(kAuthBytes) + "-" + std::to_string(kMaxRecord + kAuthBytes) + ")");
  }
  status = FillInbox(kLengthField + sealed, record_deadline, record_wait, error);
  if (status != 0) return cut_short(status, kLengthField + sealed);
  plain_.resize(sealed - kAuthBytes);
  if (!rx_.Open(plain_.data(), inbox_.data() + kLengthField, sealed, inbox_.data(), kLengthField)) {
    plain_.clear();
    return Fail("a record failed authentication (changed, forged or out of order)");
  }
  inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(kLengthField + sealed));
  plain_pos_ = 0;
  if (final) {
    if (!plain_.empty()) return Fail("the peer's final record carries data");
    return kPeerEnded;
  }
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

bool Channel::AwaitPeerEnd(int timeout_ms) {
  const long long deadline = DeadlineIn(timeout_ms);
  for (;;) {
    if (broken_ || closed_) {
      Fail("the stream is closed");  // keeps the reason it broke for, when it did
      return false;
    }
    if (Pending() > 0) {
      Fail("the peer sent more than it was asked for");
      return false;
    }
    if (peer_ended_) return true;
    if (ReadRecord(deadline, timeout_ms < 0 ? -1 : std::max(timeout_ms, 1)) == kPeerEnded) peer_ended_ = true;
  }
}

void Channel::Close() {
  if (closed_) return;
  if (!broken_) SendRecord(nullptr, 0, true);
  closed_ = true;
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_WR);
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace dispkit::transport
