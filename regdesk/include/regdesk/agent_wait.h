// regdesk's wait for its agents: every connection's handshake side by side, each that proves its board's key is served.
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
  int listener = -1;  // listening, non-blocking; closed by WaitForAgentOn and ServeAgentsOn
  // The board's key for each name; with `key` alone, that key for every board.
  dispkit::transport::KeyLookup lookup;
  const dispkit::transport::SecretKey* key = nullptr;
  dispkit::transport::ServiceId service{};
  int handshake_ms = kHandshakeLimitMs;
  int wait_ms = -1;                             // for the agents to finish their handshakes; -1: no limit
  std::function<void(const std::string&)> say;  // one line for each connection refused
};

// Accepts connections until one completes the handshake: its channel, with `peer` naming it.
// A connection that fails the handshake, or stays silent past handshake_ms, is refused with
// a line and costs the others nothing; those still under way when an agent wins are told
// that the desk serves another agent. Null with the reason when none came within wait_ms.
std::unique_ptr<dispkit::transport::Channel> WaitForAgentOn(const AgentWait& wait, std::string& peer,
                                                            std::string& error);

// What ServeAgentsOn tells its caller about each connection that got as far as naming a board.
struct AgentEvents {
  // A board's channel, established; `peer` is its address.
  std::function<void(std::unique_ptr<dispkit::transport::Channel> channel, const std::string& peer)> served;
  // A board that named itself and was refused (`board` is its name, possibly empty).
  std::function<void(const std::string& board, const std::string& reason)> refused;
  // Checked after every event: true once no more agents are wanted.
  std::function<bool()> done;
};

// As WaitForAgentOn, but hands every established channel to `events` and goes on until
// events.done() or wait_ms has passed (false then, with the reason); those still in their
// handshake at the end are told that the desk serves other agents.
bool ServeAgentsOn(const AgentWait& wait, const AgentEvents& events, std::string& error);

}  // namespace regdesk
