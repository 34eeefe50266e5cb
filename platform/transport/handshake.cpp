// What both halves of the handshake share: hello layout, transcript, proofs, stream keys, writing with a deadline.
// SPDX-License-Identifier: MIT
#include "handshake.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/transport/deadline.h"

namespace dispkit::transport {
namespace {

constexpr const char* kAgentProofLabel = "dispkit transport 2: agent proof";
constexpr const char* kDeskProofLabel = "dispkit transport 2: desk proof";
constexpr const char* kAcceptLabel = "dispkit transport 2: desk accepts";
constexpr const char* kAgentToDeskLabel = "dispkit transport 2: agent to desk";
constexpr const char* kDeskToAgentLabel = "dispkit transport 2: desk to agent";

// BLAKE2b-256 keyed with the pre-shared key over label | first | second, into `out`.
void KeyedHash(const SecretKey& key, const char* label, const unsigned char* first, std::size_t first_size,
               const unsigned char* second, std::size_t second_size, unsigned char (&out)[32]) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), sizeof out);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label), std::strlen(label));
  crypto_generichash_update(&state, first, first_size);
  if (second) crypto_generichash_update(&state, second, second_size);
  crypto_generichash_final(&state, out, sizeof out);
  sodium_memzero(&state, sizeof state);
}

}  // namespace

HelloBytes EncodeHello(const Hello& hello) {
  HelloBytes bytes{};
  auto at = std::copy(hello.magic.begin(), hello.magic.end(), bytes.begin());
  at = std::copy(hello.service.begin(), hello.service.end(), at);
  at = std::copy(hello.public_key.begin(), hello.public_key.end(), at);
  std::copy(hello.stream_header.begin(), hello.stream_header.end(), at);
  return bytes;
}

Hello DecodeHello(const unsigned char* bytes) {
  Hello hello;
  const unsigned char* at = bytes;
  std::copy(at, at + 4, hello.magic.begin());
  std::copy(at + 4, at + 4 + kServiceBytes, hello.service.begin());
  at += 4 + kServiceBytes;
  std::copy(at, at + kPublicKeyBytes, hello.public_key.begin());
  at += kPublicKeyBytes;
  std::copy(at, at + kStreamHeaderBytes, hello.stream_header.begin());
  return hello;
}

std::vector<unsigned char> EncodeAgentHello(const Hello& hello, const std::string& name) {
  const HelloBytes shared = EncodeHello(hello);
  std::vector<unsigned char> bytes(shared.begin(), shared.end());
  bytes.push_back(static_cast<unsigned char>(name.size()));
  bytes.insert(bytes.end(), name.begin(), name.end());
  return bytes;
}

KeyPair::KeyPair() { crypto_kx_keypair(public_key.data(), secret_key.data()); }

Digest Transcript(const std::vector<unsigned char>& agent_hello, const HelloBytes& desk_hello) {
  Digest th;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, th.size());
  crypto_generichash_update(&state, agent_hello.data(), agent_hello.size());
  crypto_generichash_update(&state, desk_hello.data(), desk_hello.size());
  crypto_generichash_final(&state, th.data(), th.size());
  return th;
}

Proof MakeProof(const SecretKey& key, ProofRole role, const Digest& transcript) {
  unsigned char digest[32];
  const char* label = role == ProofRole::kAgent  ? kAgentProofLabel
                      : role == ProofRole::kDesk ? kDeskProofLabel
                                                 : kAcceptLabel;
  KeyedHash(key, label, transcript.data(), transcript.size(), nullptr, 0, digest);
  Proof proof;
  std::copy(digest, digest + 32, proof.begin());
  return proof;
}

bool ProofMatches(const Proof& expected, const unsigned char* received) {
  return crypto_verify_32(expected.data(), received) == 0;
}

void DeriveStreamKeys(const SecretKey& key, const Digest& transcript, const SessionKey& agent_to_desk_kx,
                      const SessionKey& desk_to_agent_kx, StreamKeys& keys) {
  unsigned char digest[32];
  KeyedHash(key, kAgentToDeskLabel, agent_to_desk_kx.data(), agent_to_desk_kx.size(), transcript.data(),
            transcript.size(), digest);
  std::copy(digest, digest + 32, keys.agent_to_desk.bytes.begin());
  KeyedHash(key, kDeskToAgentLabel, desk_to_agent_kx.data(), desk_to_agent_kx.size(), transcript.data(),
            transcript.size(), digest);
  std::copy(digest, digest + 32, keys.desk_to_agent.bytes.begin());
  sodium_memzero(digest, sizeof digest);
}

void MakeStreamHeader(unsigned char* header, bool aes) {
  randombytes_buf(header, kStreamHeaderBytes);
  header[kCipherByte] = static_cast<unsigned char>((header[kCipherByte] & 0xFE) | (aes ? 1 : 0));
}

bool HardwareAes() { return sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() != 0; }

std::string ServiceText(const ServiceId& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id[3],
                id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                id[15]);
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

}  // namespace dispkit::transport
