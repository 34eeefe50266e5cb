// CETLSTUB.DLL on Linux (libcetlstub.so): CreateStream connects the agent to regdesk over the authenticated channel.
// SPDX-License-Identifier: MIT
//
// Settings come from the environment (CETLSTUB_PEER, CETLSTUB_KEY, CETLSTUB_TIMEOUT and
// CETLSTUB_NAME, the board's name, which regagent's --name sets). When no
// stream can be made within the time limit the reason goes to standard error in one line and
// CreateStream returns null; the agent itself says nothing about it. The same limit bounds
// each record of the session once it has begun.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "platform/transport/deadline.h"
#include "platform/transport/transport.h"
#include "platform/transport_stream.h"

namespace {

using namespace dispkit::transport;

// Set by the platform when it loads the library: writes out the program's trace before a wait.
WaitHook g_before_wait = nullptr;

// The library speaks in the voice of the program that loaded it (regagent).
void Say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str()); }

// Pause between attempts on a desk that is not (yet) listening or let a connection go unanswered.
constexpr int kRetryPauseMs = 100;
// How long the agent retries in silence before it says where it is connecting.
constexpr long long kSayWaitingAfterMs = 1000;

// Connects and runs the handshake, trying again within the time limit while the desk is not
// listening yet or drops the connection before its hello (too many at once): a desk started
// a moment after the agent, or one busy with a burst of connections, still gets it. A desk
// that answers and refuses is final.
std::unique_ptr<Channel> Connect(const Endpoint& peer, const SecretKey& key, const ServiceId& id,
                                 const std::string& name, int timeout_ms, std::string& error) {
  const long long start = NowMs(), deadline = start + timeout_ms;
  std::string first_reason;  // why the desk turned us away before we tried again
  bool said_waiting = false;
  for (;;) {
    const int left = static_cast<int>(std::max(1LL, deadline - NowMs()));
    bool refused = false;
    HandshakeEnd end = HandshakeEnd::kRefused;
    const int fd = ConnectTo(peer, left, error, &refused);
    if (fd >= 0) {
      std::unique_ptr<Channel> channel = Channel::Establish(fd, Role::kAgent, key, id, left, error, &end, name);
      if (channel) return channel;
      error = FormatEndpoint(peer) + ": " + error;
    }
    const bool may_retry = fd < 0 ? refused : end == HandshakeEnd::kDeskAbsent;
    // A last attempt that ran out of time says less than the turning away before it.
    if (!may_retry && !first_reason.empty() && NowMs() >= deadline) error = first_reason;
    if (!may_retry || NowMs() + kRetryPauseMs >= deadline) return nullptr;
    if (first_reason.empty()) first_reason = error;
    // A desk not started yet is the usual case; after a second, say once what the agent waits
    // for, instead of the whole time limit of silence.
    if (!said_waiting && NowMs() - start >= kSayWaitingAfterMs) {
      std::fprintf(stderr, "%s: connecting to %s; no desk has answered yet, trying for %lld s more\n",
                   program_invocation_short_name, FormatEndpoint(peer).c_str(), (deadline - NowMs() + 999) / 1000);
      said_waiting = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
  }
}

TransportStream* Open(const GUID& service, DWORD flags) {
  if (flags != 0) {
    Say("CreateStream flags " + std::to_string(flags) + " are not supported (only 0)");
    return nullptr;
  }
  std::string error;
  int timeout_ms = kDefaultTimeoutMs;
  if (!TimeoutSetting(timeout_ms, error)) Say(error);
  Endpoint peer;
  const std::string peer_text = PeerSetting();
  if (!ParseEndpoint(peer_text, peer, error)) {
    Say("CETLSTUB_PEER: " + error);
    return nullptr;
  }
  std::string name;
  if (!NameSetting(name, error)) {
    Say(error);
    return nullptr;
  }
  GuardKeyHolder();
  SecretKey key;
  if (!LoadKey(KeyPathSetting(), key, error)) {
    Say(error);
    return nullptr;
  }
  ServiceId id{};
  id[0] = static_cast<std::uint8_t>(service.Data1);
  id[1] = static_cast<std::uint8_t>(service.Data1 >> 8);
  id[2] = static_cast<std::uint8_t>(service.Data1 >> 16);
  id[3] = static_cast<std::uint8_t>(service.Data1 >> 24);
  id[4] = static_cast<std::uint8_t>(service.Data2);
  id[5] = static_cast<std::uint8_t>(service.Data2 >> 8);
  id[6] = static_cast<std::uint8_t>(service.Data3);
  id[7] = static_cast<std::uint8_t>(service.Data3 >> 8);
  for (std::size_t i = 0; i < 8; ++i) id[8 + i] = service.Data4[i];
  std::unique_ptr<Channel> channel = Connect(peer, key, id, name, timeout_ms, error);
  if (!channel) {
    Say(error);
    return nullptr;
  }
  channel->SetRecordTimeLimit(timeout_ms);
  return WrapChannel(std::move(channel), g_before_wait).release();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TransportStream* CreateStream(GUID service, DWORD flags) {
  try {
    return Open(service, flags);
  } catch (const std::bad_alloc&) {
    Say("out of memory");
    return nullptr;
  }
}

// Not part of CreateStream's interface: the platform's LoadLibraryW calls it, when present,
// so that a trace being followed shows a command's last line while the agent waits for the next.
extern "C" __attribute__((visibility("default"))) void DispkitTransportSetWaitHook(void (*hook)()) {
  g_before_wait = hook;
}
