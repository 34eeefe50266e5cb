// The transport under regagent's stream: settings, the key file, sockets and the authenticated channel.
// SPDX-License-Identifier: MIT
//
// Shared by the agent's library (libcetlstub.so) and by regdesk. The agent connects out to
// the desk and names its board; both prove that they hold that board's pre-shared key over
// the handshake transcript (which holds everything the handshake negotiates) and agree on
// the service identifier; afterwards each direction is a run of length-prefixed
// records sealed with ChaCha20-Poly1305 (IETF) under that direction's own key, the nonce
// counting the records.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

class TransportStream;  // platform/transport/transport_stream.h

namespace dispkit::transport {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kServiceBytes = 16;
// Plaintext bytes in one record; longer sends are split. Bounds what a peer can make us buffer.
inline constexpr std::size_t kMaxRecord = 4096;
inline constexpr int kDefaultTimeoutMs = 10000;
inline constexpr const char* kDefaultPeer = "127.0.0.1:5101";

using ServiceId = std::array<std::uint8_t, kServiceBytes>;

// Secret bytes (keys, key material), never copied: held in libsodium's guarded allocation,
// locked into memory so that they never reach swap, and wiped when they go.
template <std::size_t N>
class WipedBytes {
 public:
  WipedBytes() : bytes(Allocate(), N) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { sodium_free(bytes.data()); }  // wipes, unlocks and unmaps
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }

  std::span<unsigned char, N> bytes;

 private:
  static unsigned char* Allocate() {
    // sodium_malloc needs the page size that sodium_init finds; later calls only return.
    void* memory = sodium_init() >= 0 ? sodium_malloc(N) : nullptr;
    if (memory == nullptr) throw std::bad_alloc();
    sodium_memzero(memory, N);
    return static_cast<unsigned char*>(memory);
  }
};

// The pre-shared key.
using SecretKey = WipedBytes<kKeyBytes>;

// ---- Settings (environment) ----
// CETLSTUB_PEER, else kDefaultPeer.
std::string PeerSetting();
// CETLSTUB_KEY, else ${XDG_CONFIG_HOME:-$HOME/.config}/dispkit/transport.key.
std::string KeyPathSetting();
// The board's name the agent gives in its hello: CETLSTUB_NAME (regagent's --name), else the
// host name. False with the reason when it is not a board name.
bool NameSetting(std::string& name, std::string& error);
// A board name: 1-64 letters, digits, '-', '_' and '.', so that DIR/NAME.key stays in DIR.
inline constexpr std::size_t kMaxNameBytes = 64;
bool IsBoardName(const std::string& name);
// CETLSTUB_TIMEOUT in seconds (fractions allowed), else kDefaultTimeoutMs. A value that is
// not a positive number is refused: false with the reason, and `ms` keeps the default.
bool TimeoutSetting(int& ms, std::string& error);

// ---- Key file: 64 hexadecimal digits on one line, mode 0600, owned by the user ----
// False with one line naming the file when it is missing, not a regular file, someone
// else's, open to group or others, or holds no key; a key of one byte repeated (all zeros
// included) is no key: it is what a file filled by hand or by mistake holds.
bool LoadKey(const std::string& path, SecretKey& key, std::string& error);
// Creates a new random key at `path` (and its missing folders, mode 0700) with mode 0600;
// never replaces an existing file.
bool CreateKeyFile(const std::string& path, std::string& error);
// Keeps the key out of core dumps and away from other processes of the user (ptrace,
// /proc/PID/mem): the process is made not dumpable. Call before a key is read.
void GuardKeyHolder();

// ---- Endpoints and sockets ----
struct Endpoint {
  std::string host;  // numeric or a name; brackets of "[::1]:5101" removed
  std::string port;  // decimal, 0-65535
};
// "HOST:PORT" or "[V6]:PORT".
bool ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error);
std::string FormatEndpoint(const Endpoint& endpoint);
// True when every address the host names is a loopback address.
bool IsLoopback(const Endpoint& endpoint);

// A peer that has gone without a word (its host switched off, the cable pulled) is noticed
// by the connection's keep-alive: after this long without a sign of it, whatever we wait for.
inline constexpr int kKeepAliveIdleS = 15;
inline constexpr int kKeepAliveIntervalS = 5;
inline constexpr int kKeepAliveProbes = 4;
inline constexpr int kPeerGoneAfterS = kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveProbes;

// A connected TCP socket (no delay, keep-alive), or -1 with the reason. `refused` (may be
// null) is set when nothing listened there, so that the caller may try again.
int ConnectTo(const Endpoint& endpoint, int timeout_ms, std::string& error, bool* refused = nullptr);
// A listening socket on the endpoint, or -1; `bound` gets the address actually bound (port 0 picks one).
int ListenOn(const Endpoint& endpoint, std::string& bound, std::string& error);
// The next connection on `listener` (no delay, keep-alive), or -1; timeout_ms < 0 waits without limit.
int AcceptFrom(int listener, int timeout_ms, std::string& peer, std::string& error);
// A connection already waiting on `listener`, or -1 at once: `error` stays empty when none waits.
int AcceptWaiting(int listener, std::string& peer, std::string& error);

// ---- The channel ----
enum class Role { kAgent, kDesk };

// Receive statuses.
inline constexpr int kReceived = 0;
inline constexpr int kPeerEnded = 1;  // clean end of stream before any requested byte
inline constexpr int kFailed = -1;

// Why a handshake did not give a channel, as far as the caller has a choice to make.
enum class HandshakeEnd {
  kRefused,     // wrong key, unknown board, another service, not our protocol, the time limit: final
  kDeskAbsent,  // the desk closed or reset the connection before its hello: it may take us on a new one
  kDeskBusy,    // the desk said it serves another agent
};

class Channel {
 public:
  // Runs the handshake on connected socket `fd` as `role`, taking the socket over (closed
  // on failure). Null with one line in `error` when the peer does not speak the
  // handshake, does not hold the key, serves another service or stays silent past the
  // timeout; `end` (may be null) then tells which kind of failure it was. The agent names its
  // board with `name` (a board name, or empty for none).
  static std::unique_ptr<Channel> Establish(int fd, Role role, const SecretKey& key, const ServiceId& service,
                                            int timeout_ms, std::string& error, HandshakeEnd* end = nullptr,
                                            const std::string& name = "");
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // All bytes, split into records of at most kMaxRecord: kReceived (0) or kFailed.
  int Send(const void* bytes, std::size_t length);
  // Exactly `length` bytes: kReceived; kPeerEnded when the peer ended the stream before the
  // first of them; kFailed on a damaged or forged record, a connection lost inside a
  // message, an unended connection, a peer that stopped answering or the timeout
  // (timeout_ms < 0: no limit for the next record to begin; once begun, a record must be
  // whole within the record time limit).
  int Receive(void* bytes, std::size_t length, int timeout_ms, std::size_t* received = nullptr);
  // Waits up to timeout_ms for the peer's end of the stream: true when its final record is
  // the next thing to arrive and nothing it sent before is left untaken; false (Error() says
  // why) when data, a damaged or forged record, a connection that ends without the final
  // record or the time limit comes first. Only the final record shows that the peer took in
  // all that we sent: it is sealed like any other, so no one on the way can make it up.
  bool AwaitPeerEnd(int timeout_ms);
  // How long a record, once its first byte is here, may take to arrive whole.
  void SetRecordTimeLimit(int ms) { record_limit_ms_ = ms; }
  // Ends our direction with the stream's final record and closes the socket. Idempotent.
  void Close();

  // Why the channel stopped working (empty while it works).
  const std::string& Error() const { return error_; }
  // Plaintext bytes that have arrived and not been taken by Receive.
  std::size_t Pending() const { return plain_.size() - plain_pos_; }
  // The board name the agent gave in the handshake (empty when it gave none).
  const std::string& BoardName() const { return name_; }

 private:
  friend class DeskHandshake;
  friend std::unique_ptr<Channel> EstablishAgent(int, const SecretKey&, const ServiceId&, const std::string&, int,
                                                 std::string&, HandshakeEnd*);
  explicit Channel(int fd) : fd_(fd) {}
  int Fail(const std::string& reason);
  // Reads until inbox_ holds `need` bytes, each wait at most `wait_ms` (-1: none): 0 done,
  // 1 the connection ended first, -1 failed (the reason in `error`), -2 timed out.
  int FillInbox(std::size_t need, long long deadline, int wait_ms, std::string& error);
  void ArmReceiveTimeout(int wait_ms);
  // Reads and opens the next record into plain_; returns kReceived, kPeerEnded or kFailed.
  int ReadRecord(long long deadline, int wait_ms);
  bool SendRecord(const unsigned char* bytes, std::size_t length, bool final);

  int fd_ = -1;
  int armed_ms_ = -1;  // the socket's receive timeout as last set (-1: none)
  int record_limit_ms_ = kDefaultTimeoutMs;
  // One direction's sealing: its key, the nonce base the handshake gave it and the number of
  // records so far, which the nonce counts, so that a record replayed, dropped or moved fails.
  // AES-256-GCM when both ends have the processor's AES instructions, else ChaCha20-Poly1305.
  struct Direction {
    WipedBytes<crypto_aead_chacha20poly1305_ietf_KEYBYTES> key;
    std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce_base{};
    std::uint64_t records = 0;
    bool hardware_aes = false;
    WipedBytes<sizeof(crypto_aead_aes256gcm_state)> aes;  // the expanded key, with hardware_aes
    Direction() = default;
    Direction(const Direction&) = delete;
    Direction& operator=(const Direction&) = delete;
    crypto_aead_aes256gcm_state* AesState() { return reinterpret_cast<crypto_aead_aes256gcm_state*>(aes.data()); }
    void Start(const unsigned char* stream_key, const unsigned char* header, bool use_hardware_aes);
    // Seals `length` bytes after the `ad_length` bytes of additional data at `ad` into `out`
    // (length + 16 bytes); Open is its inverse, false for a record that fails authentication.
    void Seal(unsigned char* out, const unsigned char* bytes, std::size_t length, const unsigned char* ad,
              std::size_t ad_length);
    bool Open(unsigned char* out, const unsigned char* sealed, std::size_t sealed_length, const unsigned char* ad,
              std::size_t ad_length);

   private:
    std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> NextNonce();
  };
  Direction tx_;
  Direction rx_;
  std::vector<unsigned char> plain_;  // the last opened record
  std::size_t plain_pos_ = 0;
  std::vector<unsigned char> inbox_;  // socket bytes not yet made into a record
  std::vector<unsigned char> scratch_;
  bool broken_ = false;
  bool peer_ended_ = false;
  bool closed_ = false;
  std::string error_;
  std::string name_;
};

// Finds the key of the board that the agent names in its hello: true with the key in `key`,
// false with the reason for refusing that board (no key file for it, not one expected).
using KeyLookup = std::function<bool(const std::string& name, SecretKey& key, std::string& reason)>;

// The desk's half of the handshake, driven by the bytes as they arrive: regdesk runs one for
// every connection side by side, so that a connection that never speaks holds up no other.
class DeskHandshake {
 public:
  enum class Progress { kWaiting, kEstablished, kAborted };
  // Takes over connected socket `fd` (closed when the handshake goes without a channel).
  // `key` must outlive the handshake; it serves every board name.
  DeskHandshake(int fd, const SecretKey& key, const ServiceId& service);
  // Each board with the key that `lookup` finds for its name.
  DeskHandshake(int fd, KeyLookup lookup, const ServiceId& service);
  ~DeskHandshake();
  DeskHandshake(const DeskHandshake&) = delete;
  DeskHandshake& operator=(const DeskHandshake&) = delete;

  int Socket() const { return fd_; }
  // Takes what has arrived, without waiting, and answers it: kWaiting for more bytes (wait
  // for the socket to be readable), kEstablished (TakeChannel), kAborted (Error).
  Progress Advance();
  std::unique_ptr<Channel> TakeChannel();
  const std::string& Error() const { return error_; }
  // Whether the agent's hello is in; BoardName() is then the name it gave (empty: none).
  bool Named() const { return named_; }
  const std::string& BoardName() const { return name_; }
  // Tells a peer still in the handshake that another agent has the session, and lets it go.
  void RefuseBusy();

 private:
  enum class Stage { kHello, kFinish, kEstablished, kAborted };
  Progress Failed(const std::string& reason);
  Progress AnswerHello();
  Progress CheckFinish();

  int fd_;
  KeyLookup lookup_;
  ServiceId service_;
  Stage stage_ = Stage::kHello;
  std::vector<unsigned char> inbox_;
  std::unique_ptr<Channel> channel_;
  std::string error_;
  std::string name_;
  bool named_ = false;
  struct Secrets;
  std::unique_ptr<Secrets> secrets_;
};

// Called before the agent's stream waits for the peer (null: nothing to call).
using WaitHook = void (*)();

// The agent's view of a channel: Receive waits without a time limit, statuses as the agent
// expects; `before_wait` runs first each time, so the program can write out what it holds.
std::unique_ptr<TransportStream> WrapChannel(std::unique_ptr<Channel> channel, WaitHook before_wait = nullptr);

}  // namespace dispkit::transport
