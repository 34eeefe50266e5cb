// The exchanges regdesk has with the agent, one function per kind of command.
// SPDX-License-Identifier: MIT
#include "regdesk/desk_client.h"

#include <algorithm>
#include <cstdio>

namespace regdesk {
namespace {

using dispkit::transport::kReceived;

void AppendWord(std::vector<BYTE>& out, DWORD word) {
  BYTE bytes[4];
  StoreDword(bytes, word);
  out.insert(out.end(), bytes, bytes + 4);
}

Outcome StreamFailed(DeskSession& session, const std::string& what) {
  session.error = what + ": " + session.channel->Error();
  return Outcome::kStreamFailed;
}

Outcome Send(DeskSession& session, const std::vector<BYTE>& bytes) {
  if (session.ended) {
    session.error = "the session has ended";
    return Outcome::kStreamFailed;
  }
  if (session.channel->Send(bytes.data(), bytes.size()) != kReceived)
    return StreamFailed(session, "cannot send to the agent");
  ++session.sends;
  session.unanswered = true;
  return Outcome::kDone;
}

Outcome Receive(DeskSession& session, BYTE* bytes, std::size_t length) {
  const int status = session.channel->Receive(bytes, length, session.reply_timeout_ms);
  if (status == kReceived) {
    ++session.answers;
    session.unanswered = false;
    return Outcome::kDone;
  }
  if (status == dispkit::transport::kPeerEnded) {
    session.error = "the agent ended the stream";
    return Outcome::kStreamFailed;
  }
  return StreamFailed(session, "no answer from the agent");
}

std::vector<BYTE> LoadThen(DeskSession& session, const Request& request, DWORD command) {
  std::vector<BYTE> out;
  AppendWord(out, CmdLoadRequest);
  out.insert(out.end(), request.begin(), request.end());
  AppendWord(out, command);
  session.loaded = request;
  return out;
}

Block DeviceBlock(DWORD identity, BYTE flags) {
  Block block{};
  block[kBlockFlagsOffset] = flags;
  StoreDword(block.data() + kBlockIdentityOffset, identity);
  return block;
}

std::vector<BYTE> AddDeviceBytes(const Block& block) {
  std::vector<BYTE> out;
  AppendWord(out, CmdAddDevice);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

DWORD AddressWord(DWORD space, bool write) {
  return space << kAddressSpaceShift | kAddressEnable | (write ? kAddressWriteAllowed : kAddressReadAllowed);
}

}  // namespace

dispkit::transport::ServiceId AgentService() {
  BYTE bytes[16];
  GuidBytes(AgentStreamId, bytes);
  dispkit::transport::ServiceId id{};
  std::copy(bytes, bytes + 16, id.begin());
  return id;
}

Request BankedRequest(BYTE selector, BYTE index, BYTE value, bool write) {
  Request request{};
  StoreDword(request.data(), AddressWord(SpaceBanked, write));
  request[kBankSelectorOffset] = selector;
  request[kBankIndexOffset] = index;
  request[kBankValueOffset] = value;
  return request;
}

Request IoRequest(WORD port, BYTE value, bool write) {
  Request request = BankedRequest(SelectIoPort, 0, 0, write);
  StoreWord(request.data() + kIoPortOffset, port);
  request[kIoValueOffset] = value;
  return request;
}

Request MmioRequest(DWORD offset, DWORD value, BYTE flags, bool write) {
  Request request{};
  StoreDword(request.data(), AddressWord(SpaceMmio, write));
  request[kMmioFlagsOffset] = flags;
  StoreDword(request.data() + kMmioOffsetOffset, offset);
  StoreDword(request.data() + kMmioValueOffset, value);
  return request;
}

Request PciRequest(DWORD identity, BYTE offset, BYTE value, bool write) {
  Request request{};
  StoreDword(request.data(), AddressWord(SpacePciConfig, write));
  StoreDword(request.data() + kPciIdentityOffset, identity);
  request[kPciRegisterOffset] = offset;
  request[kPciValueOffset] = value;
  return request;
}

Outcome ReadRequest(DeskSession& session, const Request& request, Request& reply) {
  if (Outcome sent = Send(session, LoadThen(session, request, CmdReadRegister)); sent != Outcome::kDone) return sent;
  const Outcome got = Receive(session, reply.data(), reply.size());
  if (got == Outcome::kDone) session.loaded = reply;
  return got;
}

Outcome ReadAllRegisters(DeskSession& session, BYTE selector, BYTE (&values)[256]) {
  // In batches, so that neither side's socket buffer has to hold all of one direction.
  constexpr unsigned kBatch = 64;
  for (unsigned first = 0; first < 256; first += kBatch) {
    std::vector<BYTE> out;
    for (unsigned index = first; index < first + kBatch; ++index) {
      const std::vector<BYTE> one =
          LoadThen(session, BankedRequest(selector, static_cast<BYTE>(index), 0, false), CmdReadRegister);
      out.insert(out.end(), one.begin(), one.end());
    }
    if (Outcome sent = Send(session, out); sent != Outcome::kDone) return sent;
    for (unsigned index = first; index < first + kBatch; ++index) {
      Request reply{};
      if (Outcome got = Receive(session, reply.data(), reply.size()); got != Outcome::kDone) return got;
      values[index] = reply[kBankValueOffset];
      session.loaded = reply;
    }
  }
  return Outcome::kDone;
}

Outcome WriteRequest(DeskSession& session, const Request& request) {
  return Send(session, LoadThen(session, request, CmdWriteRegister));
}

Outcome GetIdentity(DeskSession& session, DWORD& family, DWORD& identity) {
  std::vector<BYTE> out;
  AppendWord(out, CmdGetIdentity);
  if (Outcome sent = Send(session, out); sent != Outcome::kDone) return sent;
  Request reply{};
  if (Outcome got = Receive(session, reply.data(), reply.size()); got != Outcome::kDone) return got;
  family = LoadDword(reply.data() + kIdentityFamilyOffset);
  identity = LoadDword(reply.data() + kIdentityWordOffset);
  // The agent answers from its request buffer, so that is what it holds now.
  session.loaded = reply;
  session.family = family == 0 ? 0 : 1;
  session.identity = identity;
  return Outcome::kDone;
}

Outcome WindowSize(DeskSession& session, DWORD& size) {
  if (session.family < 0) {
    DWORD family = 0, identity = 0;
    if (Outcome asked = GetIdentity(session, family, identity); asked != Outcome::kDone) return asked;
  }
  // The window's size follows the family: 128 KiB for family 0, 512 KiB for family 1. An
  // agent that found no graphics device reports identity word 0, and has no window at all.
  size = session.identity == 0 ? 0 : session.family == 0 ? 0x20000 : 0x80000;
  return Outcome::kDone;
}

Outcome RegisterDevice(DeskSession& session, DWORD identity) {
  if (!session.table_unknown &&
      std::find(session.registered.begin(), session.registered.end(), identity) != session.registered.end()) {
    return Outcome::kDone;
  }
  if (Outcome sent = Send(session, AddDeviceBytes(DeviceBlock(identity, 0))); sent != Outcome::kDone) return sent;
  // The agent does not say whether it found the device. A registered device's dword 0 is
  // its identity word, so reading one of its nonzero bytes back tells: an unregistered
  // device leaves the read's value at the 0 we send.
  unsigned lane = 0;
  while (((identity >> (8 * lane)) & 0xFF) == 0) ++lane;
  Request reply{};
  if (Outcome read = ReadRequest(session, PciRequest(identity, static_cast<BYTE>(lane), 0, false), reply);
      read != Outcome::kDone) {
    return read;
  }
  if (reply[kPciValueOffset] != ((identity >> (8 * lane)) & 0xFF)) {
    char text[96];
    std::snprintf(text, sizeof text, "no PCI function with identity word 0x%08x (buses 0-2)", identity);
    session.error = text;
    return Outcome::kRefused;
  }
  if (session.table_unknown) return Outcome::kDone;
  // A full table gives its last slot to the newcomer.
  if (session.registered.size() >= 20) session.registered.pop_back();
  session.registered.push_back(identity);
  return Outcome::kDone;
}

Outcome DumpConfig(DeskSession& session, DWORD identity, std::array<BYTE, kConfigSpaceSize>& config) {
  if (Outcome known = RegisterDevice(session, identity); known != Outcome::kDone) return known;
  // Command 5 reads the block that the last command 6 loaded, and only with a read flag in it.
  std::vector<BYTE> out = AddDeviceBytes(DeviceBlock(identity, 0x01));
  AppendWord(out, CmdReadConfigBlock);
  if (Outcome sent = Send(session, out); sent != Outcome::kDone) return sent;
  Block reply{};
  if (Outcome got = Receive(session, reply.data(), reply.size()); got != Outcome::kDone) return got;
  std::copy(reply.begin() + kBlockIdentityOffset, reply.end(), config.begin());
  return Outcome::kDone;
}

Outcome RawCommand(DeskSession& session, DWORD command, const std::vector<BYTE>& data, std::vector<BYTE>& reply) {
  std::vector<BYTE> out;
  AppendWord(out, command);
  out.insert(out.end(), data.begin(), data.end());
  std::size_t reply_size = 0;
  switch (command) {
    case CmdReadRegister: {
      const DWORD word = LoadDword(session.loaded.data());
      if ((word & (kAddressEnable | kAddressReadAllowed)) == (kAddressEnable | kAddressReadAllowed))
        reply_size = kRequestSize;
      break;
    }
    case CmdLoadRequest: std::copy_n(data.begin(), std::min(data.size(), kRequestSize), session.loaded.begin()); break;
    case CmdGetIdentity: reply_size = kRequestSize; break;
    case CmdReadConfigBlock: reply_size = kBlockSize; break;
    case CmdAddDevice:  // the table may have changed under us, slot 19 included
      session.registered.clear();
      session.table_unknown = true;
      break;
    default: break;
  }
  if (Outcome sent = Send(session, out); sent != Outcome::kDone) return sent;
  if (command == CmdQuit) {
    session.ended = true;
    return Outcome::kDone;
  }
  reply.assign(reply_size, 0);
  if (reply_size == 0) return Outcome::kDone;
  Outcome got = Receive(session, reply.data(), reply.size());
  if (got == Outcome::kDone && command != CmdReadConfigBlock) {
    std::copy(reply.begin(), reply.end(), session.loaded.begin());
  }
  return got;
}

bool EndSession(DeskSession& session) {
  if (!session.channel) return session.confirmed;
  if (!session.ended) {
    std::vector<BYTE> out;
    AppendWord(out, CmdQuit);
    session.channel->Send(out.data(), out.size());  // a failure shows as no end from the agent
    session.ended = true;
  }
  // The agent ends its direction once it has the quit. Ours ends only after that: bytes of
  // ours still unread when the agent closes would make its system reset the connection, and
  // a reset may lose the agent's own end on the way.
  session.confirmed = session.channel->AwaitPeerEnd(session.reply_timeout_ms);
  session.channel->Close();
  session.channel.reset();
  return session.confirmed;
}

}  // namespace regdesk
