// regdesk's command language: parsing a command's words, carrying it out on a session and printing its result.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "regdesk/desk_client.h"

namespace regdesk {

enum class Verb { kIdentity, kRead, kWrite, kDump, kPciAdd, kPciRead, kPciWrite, kPciDump, kRaw, kQuit, kHelp };
enum class Space { kNone, kSr, kCr, kGr, kSmbus, kIo, kMmio };

struct DeskCommand {
  Verb verb = Verb::kHelp;
  Space space = Space::kNone;
  DWORD address = 0;  // register index, port, MMIO offset, identity word or raw command word
  DWORD offset = 0;   // PCI configuration offset
  DWORD value = 0;
  BYTE flags = 0;          // MMIO flags
  std::vector<BYTE> data;  // raw command's data
};

// The words of a line: split at blanks, `#` starts a comment. Several commands on one line
// are separated by `;`.
std::vector<std::vector<std::string>> SplitCommands(const std::string& line);

// False with one line in `error` for anything that is not a command.
bool ParseCommand(const std::vector<std::string>& words, DeskCommand& command, std::string& error);

// The command list for `help` and usage.
const char* CommandHelp();
// The command list as text, or with `json` as one JSON object.
void PrintHelp(std::FILE* out, bool json);

// Carries out one command; results go to `out` as text (`0x%02x` bytes, `0x%08x` dwords,
// `dump` as i2cdump's grid, `pci dump` as `lspci -xxx`) or, with `json`, one JSON object.
// Only what the agent has confirmed is printed: a result whose command got no answer (a
// write's JSON object, quit's) waits in session.unconfirmed, and every result after it,
// until an answer of the agent or its end of the stream (FinishSession) confirms it.
// Nothing is flushed: the caller decides when the output must reach its reader.
Outcome RunCommand(DeskSession& session, const DeskCommand& command, bool json, std::FILE* out);
// The same, the confirmed results appended to `out`.
Outcome RunCommand(DeskSession& session, const DeskCommand& command, bool json, std::string& out);

// Ends the session (EndSession); with the agent's end of the stream, prints the results that
// waited for it and returns true. Without it they are never printed.
bool FinishSession(DeskSession& session, std::FILE* out);
bool FinishSession(DeskSession& session, std::string& out);

// A command and the line it came from (0: the command line).
struct NumberedCommand {
  DeskCommand command;
  std::size_t line = 0;
};

// What running a command list on one agent came to.
struct SessionRun {
  std::size_t commands = 0;  // carried out
  bool failed = false;       // a command failed: `error`, at `line` (0: the command line)
  std::size_t line = 0;
  std::string error;
  bool confirmed = false;  // the agent confirmed the end of the session
};

// Runs `commands` on the session's agent until their end, a quit or the first failure, then
// ends the session. Results go to `emit` as the agent confirms them, in their order (text,
// or JSON Lines with `json`); those still held back when a command fails, or when the end
// goes unconfirmed, are never emitted. The caller tells the failure.
SessionRun RunSession(DeskSession& session, const std::vector<NumberedCommand>& commands, bool json,
                      const std::function<void(const std::string&)>& emit);

// One JSON Lines object for a refusal or failure: {"error":"...","line":N}, without the
// line when it belongs to none (0).
std::string JsonError(const std::string& reason, std::size_t line);

// `lspci -xxx` text of one function's configuration space.
std::string FormatLspciDump(const std::array<BYTE, kConfigSpaceSize>& config);

}  // namespace regdesk
