// regdesk's wait for its agent: every connection's handshake side by side, the first that proves the key wins.
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/transport/transport.h"

namespace regdesk {

// Handshakes under way at once; a newcomer beyond them pushes out the one waiting longest.
inline constexpr std::size_t kMaxHandshakes = 64;
// How long one connection may take over its handshake: two round trips, so a genuine agent
// needs a small part of it.
inline constexpr int kHandshakeLimitMs = 3000;

struct AgentWait {
  int listener = -1;  // listening, non-blocking; closed by WaitForAgentOn
  const dispkit::transport::SecretKey* key = nullptr;
  dispkit::transport::ServiceId service{};
  int handshake_ms = kHandshakeLimitMs;
  int wait_ms = -1;                             // for the first agent to finish; -1: no limit
  std::function<void(const std::string&)> say;  // one line for each connection refused
};

// Accepts connections until one completes the handshake: its channel, with `peer` naming it.
// A connection that fails the handshake, or stays silent past handshake_ms, is refused with
// a line and costs the others nothing; those still under way when an agent wins are told
// that the desk serves another agent. Null with the reason when none came within wait_ms.
std::unique_ptr<dispkit::transport::Channel> WaitForAgentOn(const AgentWait& wait, std::string& peer,
                                                            std::string& error);

}  // namespace regdesk
