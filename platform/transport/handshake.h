// The handshake both halves speak: message layouts with named fields, the transcript, proofs and stream keys.
// SPDX-License-Identifier: MIT
//
//   agent -> desk  hello   magic "DKT2" | service(16) | agent kx public key(32)
//                          | agent->desk stream header(24) | name length(1) | name(0-64)  77-141 bytes
//   desk -> agent  hello   magic "DKT2" | service(16) | desk kx public key(32)
//                          | desk->agent stream header(24) | desk proof(32)                108 bytes
//   agent -> desk  finish  agent proof(32)                                                  32 bytes
//   desk -> agent  finish  desk's acceptance(32)                                            32 bytes
// A stream header is random; its first 12 bytes are that direction's nonce base, and bit 0
// of byte 12 says which cipher: in the agent's, that it can run AES-256-GCM on its processor
// (the offer); in the desk's, that both directions use it (the choice). Otherwise both use
// ChaCha20-Poly1305. The name says which board's key the desk is to prove and check.
// A desk that already serves another agent sends the busy magic "DKTB" in place of its
// hello, and one that has no key for the board (or does not expect it) "DKTU".
//
// th = BLAKE2b(agent hello | desk hello without its proof): the board's name, the cipher
// offered and chosen and both nonce bases are in it, so a change to any of them on the way
// makes both proofs fail. A proof is BLAKE2b keyed with the board's pre-shared key over a
// label naming the role and th, so neither side's proof can be reflected as the other's, and
// the ephemeral keys in th make every session's proofs new; the desk's acceptance, keyed the
// same way, tells the agent that its proof was taken. Each direction's stream key is BLAKE2b
// keyed with the pre-shared key over the direction's label, its crypto_kx session key and
// th: a passive listener learns nothing, and an active one without the key can neither
// finish the handshake nor read or change a record.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/transport/transport.h"

namespace dispkit::transport {

inline constexpr std::array<unsigned char, 4> kHelloMagic = {'D', 'K', 'T', '2'};
inline constexpr std::array<unsigned char, 4> kBusyMagic = {'D', 'K', 'T', 'B'};
inline constexpr std::array<unsigned char, 4> kUnknownBoardMagic = {'D', 'K', 'T', 'U'};
// What a proof that does not match means: either cause looks the same from here.
inline constexpr const char* kProofRefused = "the key files differ, or the connection was altered";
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

// The fields both hellos share; the agent's also carries the board's name, the desk's its proof.
struct Hello {
  std::array<unsigned char, 4> magic = kHelloMagic;
  ServiceId service{};
  PublicKey public_key{};
  StreamHeader stream_header{};
};
inline constexpr std::size_t kHelloBytes = 4 + kServiceBytes + kPublicKeyBytes + kStreamHeaderBytes;
using HelloBytes = std::array<unsigned char, kHelloBytes>;
// The agent's hello up to and with its name's length; the name follows.
inline constexpr std::size_t kAgentHelloFixedBytes = kHelloBytes + 1;
inline constexpr std::size_t kDeskHelloBytes = kHelloBytes + kProofBytes;
inline constexpr std::size_t kAgentFinishBytes = kProofBytes;
inline constexpr std::size_t kDeskFinishBytes = kProofBytes;

HelloBytes EncodeHello(const Hello& hello);
Hello DecodeHello(const unsigned char* bytes);
// The agent's hello: the shared fields, then the name with its length.
std::vector<unsigned char> EncodeAgentHello(const Hello& hello, const std::string& name);

// The ephemeral key pair of one handshake.
struct KeyPair {
  PublicKey public_key{};
  WipedBytes<crypto_kx_SECRETKEYBYTES> secret_key;
  KeyPair();
};

// The transcript hash over both hellos (the desk's without its proof).
Digest Transcript(const std::vector<unsigned char>& agent_hello, const HelloBytes& desk_hello);
// kAccept is the desk's acceptance of the agent's proof.
enum class ProofRole { kAgent, kDesk, kAccept };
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
std::unique_ptr<Channel> EstablishAgent(int fd, const SecretKey& key, const ServiceId& service, const std::string& name,
                                        int timeout_ms, std::string& error, HandshakeEnd* end);

}  // namespace dispkit::transport
