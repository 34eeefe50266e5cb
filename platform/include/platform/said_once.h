// Feedback lines a program says once a run on standard error: "PROGRAM: LINE", one per key.
// SPDX-License-Identifier: MIT
//
// For what the program observes on the hardware and would otherwise pass over in silence (a
// bus device that never answers, say). The line is neither debug output nor a trace event, so
// traces stay as recorded, and a replay, which reads the same values, says the same lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dispkit {

// Starts a run: names the program that opens every line ("dispkit" until set) and forgets
// every key said so far. The launcher calls it before the program starts.
void BeginSaidOnce(std::string_view program);

// Writes "PROGRAM: line" on standard error when no line with `key` was said in this run.
// True when it was written now.
bool SayOnce(std::string_view key, std::string_view line);

// The program's name as those lines begin ("dispkit" until BeginSaidOnce names it), for the
// platform's other lines of its own on standard error.
const std::string& SayingProgram();

// The key for a port that a program polled in vain: whoever notices that first says it.
std::string PolledPortKey(std::uint16_t port);

}  // namespace dispkit
