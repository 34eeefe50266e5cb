// The handshake both halves speak: message layouts with named fields, the transcript, proofs and stream keys.
// SPDX-License-Identifier: MIT
//
//   agent -> desk  hello   magic "DKT1" | service(16) | agent kx public key(32)                  52 bytes
//   desk -> agent  hello   magic "DKT1" | service(16) | desk kx public key(32) | desk proof(32)  84 bytes
//   agent -> desk  finish  agent proof(32) | agent->desk stream header(24)                       56 bytes
//   desk -> agent  finish  desk->agent stream header(24)                                         24 bytes
// A stream header is random; its first 12 bytes are that direction's nonce base, and bit 0
// of byte 12 says which cipher: in the agent's, that it can run AES-256-GCM on its processor;
// in the desk's, that both directions use it (the desk can too). Otherwise both use
// ChaCha20-Poly1305. A peer that changes the bit gains nothing: both ciphers are strong, and
// ends that disagree cannot open each other's records.
// A desk that already serves another agent sends the busy magic "DKTB" in place of its hello.
//
// th = BLAKE2b(agent hello | desk hello without its proof). A proof is BLAKE2b keyed with
// the pre-shared key over a label naming the role and th, so neither side's proof can be
// reflected as the other's, and the ephemeral keys in th make every session's proofs new.
// Each direction's stream key is BLAKE2b keyed with the pre-shared key over the direction's
// label, its crypto_kx session key and th: a passive listener learns nothing, and an active
// one without the key can neither finish the handshake nor read or change a record.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/transport/transport.h"

namespace dispkit::transport {

inline constexpr std::array<unsigned char, 4> kHelloMagic = {'D', 'K', 'T', '1'};
inline constexpr std::array<unsigned char, 4> kBusyMagic = {'D', 'K', 'T', 'B'};
inline constexpr std::size_t kPublicKeyBytes = crypto_kx_PUBLICKEYBYTES;
inline constexpr std::size_t kProofBytes = 32;
inline constexpr std::size_t kStreamHeaderBytes = 24;

using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using Digest = std::array<unsigned char, 32>;
using Proof = std::array<unsigned char, kProofBytes>;
using StreamHeader = std::array<unsigned char, kStreamHeaderBytes>;
inline constexpr std::size_t kCipherByte = 12;

// A fresh random stream header; `aes` sets its cipher bit.
void MakeStreamHeader(unsigned char* header, bool aes);
inline bool SaysAes(const unsigned char* header) { return (header[kCipherByte] & 1) != 0; }
// This processor runs AES-256-GCM (libsodium's, which needs the AES and carry-less multiply instructions).
bool HardwareAes();
using SessionKey = WipedBytes<crypto_kx_SESSIONKEYBYTES>;
using StreamKey = WipedBytes<32>;

// A hello as both sides send it; the desk's also carries its proof.
struct Hello {
  std::array<unsigned char, 4> magic = kHelloMagic;
  ServiceId service{};
  PublicKey public_key{};
};
inline constexpr std::size_t kHelloBytes = 4 + kServiceBytes + kPublicKeyBytes;
using HelloBytes = std::array<unsigned char, kHelloBytes>;
inline constexpr std::size_t kDeskHelloBytes = kHelloBytes + kProofBytes;
inline constexpr std::size_t kAgentFinishBytes = kProofBytes + kStreamHeaderBytes;
inline constexpr std::size_t kDeskFinishBytes = kStreamHeaderBytes;

HelloBytes EncodeHello(const Hello& hello);
Hello DecodeHello(const unsigned char* bytes);

// The ephemeral key pair of one handshake.
struct KeyPair {
  PublicKey public_key{};
  WipedBytes<crypto_kx_SECRETKEYBYTES> secret_key;
  KeyPair();
};

// The transcript hash over both hellos (the desk's without its proof).
Digest Transcript(const HelloBytes& agent_hello, const HelloBytes& desk_hello);
enum class ProofRole { kAgent, kDesk };
Proof MakeProof(const SecretKey& key, ProofRole role, const Digest& transcript);
bool ProofMatches(const Proof& expected, const unsigned char* received);

// The two directions' stream keys from the kx session keys, bound to the pre-shared key and the transcript.
struct StreamKeys {
  StreamKey agent_to_desk;
  StreamKey desk_to_agent;
};
void DeriveStreamKeys(const SecretKey& key, const Digest& transcript, const SessionKey& agent_to_desk_kx,
                      const SessionKey& desk_to_agent_kx, StreamKeys& keys);

// "{5344F94F-E122-...}" of a service identifier in the platform's GUID layout.
std::string ServiceText(const ServiceId& id);

// Sends all bytes; with a deadline (not -1) no call waits past it. False with the reason.
bool WriteAll(int fd, const unsigned char* bytes, std::size_t length, long long deadline, std::string& error);

// The agent's half: the hello out, the desk's hello checked, our proof and stream header out,
// the desk's stream header in. Null with the reason.
std::unique_ptr<Channel> EstablishAgent(int fd, const SecretKey& key, const ServiceId& service, int timeout_ms,
                                        std::string& error, HandshakeEnd* end);

}  // namespace dispkit::transport
