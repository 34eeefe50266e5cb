// Feedback lines said once a run on standard error, one per key.
// SPDX-License-Identifier: MIT
#include "platform/said_once.h"

#include <cstdio>
#include <set>

namespace dispkit {
namespace {

struct SaidOnce {
  std::string program = "dispkit";
  std::set<std::string, std::less<>> keys;
};

SaidOnce g_said;

}  // namespace

void BeginSaidOnce(std::string_view program) {
  g_said.program = program.empty() ? "dispkit" : std::string(program);
  g_said.keys.clear();
}

bool SayOnce(std::string_view key, std::string_view line) {
  if (!g_said.keys.emplace(key).second) return false;
  std::fprintf(stderr, "%s: %.*s\n", g_said.program.c_str(), static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  return true;
}

const std::string& SayingProgram() { return g_said.program; }

std::string PolledPortKey(std::uint16_t port) {
  char key[24];
  std::snprintf(key, sizeof key, "polled port 0x%04x", static_cast<unsigned>(port));
  return key;
}

}  // namespace dispkit
