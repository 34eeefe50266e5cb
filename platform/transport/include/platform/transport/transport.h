// The transport under regagent's stream: settings, the key file, sockets and the authenticated channel.
//
// Shared by the agent's library (libcetlstub.so) and by regdesk. The agent connects out to
// the desk; both prove that they hold the pre-shared key over the handshake transcript and
// agree on the service identifier; afterwards each direction is one
// crypto_secretstream_xchacha20poly1305 stream of length-prefixed records.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// The pre-shared key; wiped when it goes.
struct SecretKey {
  std::array<unsigned char, kKeyBytes> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// ---- Settings (environment) ----
// CETLSTUB_PEER, else kDefaultPeer.
std::string PeerSetting();
// CETLSTUB_KEY, else ${XDG_CONFIG_HOME:-$HOME/.config}/dispkit/transport.key.
std::string KeyPathSetting();
// CETLSTUB_TIMEOUT in seconds (fractions allowed), else kDefaultTimeoutMs. A value that is
// not a positive number is refused: false with the reason, and `ms` keeps the default.
bool TimeoutSetting(int& ms, std::string& error);

// ---- Key file: 64 hexadecimal digits on one line, mode 0600, owned by the user ----
// False with one line naming the file when it is missing, not a regular file, someone
// else's, open to group or others, or holds no key.
bool LoadKey(const std::string& path, SecretKey& key, std::string& error);
// Creates a new random key at `path` (and its missing folders, mode 0700) with mode 0600;
// never replaces an existing file.
bool CreateKeyFile(const std::string& path, std::string& error);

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

// A connected TCP socket (no delay, keep-alive), or -1 with the reason.
int ConnectTo(const Endpoint& endpoint, int timeout_ms, std::string& error);
// A listening socket on the endpoint, or -1; `bound` gets the address actually bound (port 0 picks one).
int ListenOn(const Endpoint& endpoint, std::string& bound, std::string& error);
// The next connection on `listener` (no delay, keep-alive), or -1; timeout_ms < 0 waits without limit.
int AcceptFrom(int listener, int timeout_ms, std::string& peer, std::string& error);

// ---- The channel ----
enum class Role { kAgent, kDesk };

// Receive statuses.
inline constexpr int kReceived = 0;
inline constexpr int kPeerEnded = 1;   // clean end of stream before any requested byte
inline constexpr int kFailed = -1;

class Channel {
 public:
  // Runs the handshake on connected socket `fd` as `role`, taking the socket over (closed
  // on failure). Null with one line in `error` when the peer does not speak the
  // handshake, does not hold the key, serves another service or stays silent past the timeout.
  static std::unique_ptr<Channel> Establish(int fd, Role role, const SecretKey& key, const ServiceId& service,
                                            int timeout_ms, std::string& error);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // All bytes, split into records of at most kMaxRecord: kReceived (0) or kFailed.
  int Send(const void* bytes, std::size_t length);
  // Exactly `length` bytes: kReceived; kPeerEnded when the peer ended the stream before the
  // first of them; kFailed on a damaged or forged record, a connection lost inside a
  // message, an unended connection or the timeout (timeout_ms < 0: no limit).
  int Receive(void* bytes, std::size_t length, int timeout_ms, std::size_t* received = nullptr);
  // Ends our direction with the stream's final record and closes the socket. Idempotent.
  void Close();

  // Why the channel stopped working (empty while it works).
  const std::string& Error() const { return error_; }
  // Plaintext bytes that have arrived and not been taken by Receive.
  std::size_t Pending() const { return plain_.size() - plain_pos_; }

 private:
  explicit Channel(int fd) : fd_(fd) {}
  int Fail(const std::string& reason);
  // Reads and opens the next record into plain_; returns kReceived, kPeerEnded or kFailed.
  int ReadRecord(long long deadline, int wait_ms);
  bool SendRecord(const unsigned char* bytes, std::size_t length, unsigned char tag);

  int fd_ = -1;
  int armed_ms_ = -1;  // the socket's receive timeout as last set (-1: none)
  crypto_secretstream_xchacha20poly1305_state tx_{};
  crypto_secretstream_xchacha20poly1305_state rx_{};
  std::vector<unsigned char> plain_;  // the last opened record
  std::size_t plain_pos_ = 0;
  std::vector<unsigned char> inbox_;  // socket bytes not yet made into a record
  std::vector<unsigned char> scratch_;
  bool broken_ = false;
  bool peer_ended_ = false;
  bool closed_ = false;
  std::string error_;
};

// Called before the agent's stream waits for the peer (null: nothing to call).
using WaitHook = void (*)();

// The agent's view of a channel: Receive waits without a time limit, statuses as the agent
// expects; `before_wait` runs first each time, so the program can write out what it holds.
std::unique_ptr<TransportStream> WrapChannel(std::unique_ptr<Channel> channel, WaitHook before_wait = nullptr);

}  // namespace dispkit::transport
