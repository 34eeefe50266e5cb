// regdesk's client side of the agent's stream: the exchanges of each command word, over the transport channel.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/transport/transport.h"
#include "protocol/agent_protocol.h"

namespace regdesk {

using Request = std::array<BYTE, kRequestSize>;
using Block = std::array<BYTE, kBlockSize>;

struct DeskSession {
  std::unique_ptr<dispkit::transport::Channel> channel;
  int reply_timeout_ms = dispkit::transport::kDefaultTimeoutMs;
  // The request the agent holds since our last command 3, so that a raw command 1 knows
  // whether a reply comes.
  Request loaded{};
  // Identity words the agent has confirmed in this session, in the order of its table's slots.
  std::vector<DWORD> registered;
  // A raw command 6 went out: what the table holds is no longer known, so every device is
  // registered and checked again each time.
  bool table_unknown = false;
  int family = -1;     // from command 4, once asked
  DWORD identity = 0;  // from command 4 with the family: 0 when the agent found no graphics device
  bool ended = false;  // the quit command went out
  std::string error;   // why the last exchange failed
  // Writes have no answer. The agent answers a command only after carrying out every one
  // before it, so an answer confirms all that went out before it; what went out after the
  // last answer only the agent's end of the stream confirms. Sends and answers so far, and
  // whether anything went out since the last answer:
  std::uint64_t sends = 0;
  std::uint64_t answers = 0;
  bool unanswered = false;
  // Results printed only once confirmed (RunCommand), in the order of their commands.
  std::string unconfirmed;
  bool confirmed = false;  // EndSession saw the agent's end of the stream
};

// The service identifier of the agent's stream.
dispkit::transport::ServiceId AgentService();

// Outcome of one exchange.
enum class Outcome { kDone, kRefused, kStreamFailed };

// Request builders.
Request BankedRequest(BYTE selector, BYTE index, BYTE value, bool write);
Request IoRequest(WORD port, BYTE value, bool write);
Request MmioRequest(DWORD offset, DWORD value, BYTE flags, bool write);
Request PciRequest(DWORD identity, BYTE offset, BYTE value, bool write);

// Command 3 then 1 in one record; `reply` gets the 44 bytes back.
Outcome ReadRequest(DeskSession& session, const Request& request, Request& reply);
// Command 3 then 2.
Outcome WriteRequest(DeskSession& session, const Request& request);
// Commands 3 and 1 for all 256 registers behind `selector`, sent ahead of their replies so
// that the round trips overlap.
Outcome ReadAllRegisters(DeskSession& session, BYTE selector, BYTE (&values)[256]);
// Command 4: the detected family and identity word.
Outcome GetIdentity(DeskSession& session, DWORD& family, DWORD& identity);
// The MMIO window's size for the detected family (asks once): 0 when the agent found no
// graphics device, and so mapped no window.
Outcome WindowSize(DeskSession& session, DWORD& size);
// Command 6, then a configuration read of dword 0 to see whether the agent found the device:
// kRefused (with the reason in session.error) when no function bears `identity`.
Outcome RegisterDevice(DeskSession& session, DWORD identity);
// Command 6 with read flags, then command 5: the device's 256 configuration bytes.
Outcome DumpConfig(DeskSession& session, DWORD identity, std::array<BYTE, kConfigSpaceSize>& config);
// Any command word with its data; `reply` gets what the command sends back (nothing for most).
// Command 7 ends the session: nothing can be sent after it, and EndSession closes it.
Outcome RawCommand(DeskSession& session, DWORD command, const std::vector<BYTE>& data, std::vector<BYTE>& reply);
// Command 7 unless it went out already, then the agent's end of the stream, waited for as
// long as an answer; the channel is closed after it. True (and session.confirmed) when the
// agent's authenticated end arrived: only then has it carried out every command. Once
// ended, the session stays as it is.
bool EndSession(DeskSession& session);

}  // namespace regdesk
