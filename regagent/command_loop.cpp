// The agent's start-up, command loop and shut-down over the transport library's stream.
// SPDX-License-Identifier: MIT
#include <cstring>

#include "regagent/regagent.h"

AgentState Agent;

namespace {

bool BitsSet(DWORD word, DWORD bits) { return (word & bits) == bits; }

}  // namespace

void BindTransport() {
  Agent.library = LoadLibraryW(L"CETLSTUB.DLL");
  if (Agent.library == nullptr) return;
  FARPROC proc = GetProcAddressW(Agent.library, L"CreateStream");
  if (proc == nullptr) return;
  // The export's real type; void(*)() is the neutral step between function pointer types.
  auto create_stream = reinterpret_cast<CreateStreamProc>(reinterpret_cast<void (*)()>(proc));
  Agent.stream = create_stream(AgentStreamId, 0);
}

void ServeCommands() {
  TransportStream* stream = Agent.stream;
  // Every return below but the two that say otherwise is a failed receive or send.
  Agent.session_end = SessionEnd::kFailed;
  for (;;) {
    BYTE word[kCommandWordSize];
    // Only here does a positive status (the peer ended the stream) end the loop.
    if (const LONG status = stream->Receive(word, sizeof word, &Agent.receive_count); status != 0) {
      if (status > 0) Agent.session_end = SessionEnd::kQuit;
      return;
    }
    Agent.command = LoadDword(word);
    const DWORD address_word = LoadDword(Agent.request + kAddressWordOffset);
    switch (Agent.command) {
      case CmdReadRegister:
        if (!BitsSet(address_word, kAddressEnable | kAddressReadAllowed)) break;
        ReadRegister(Agent.request);
        if (stream->Send(Agent.request, kRequestSize) < 0) return;
        break;
      case CmdWriteRegister:
        if (BitsSet(address_word, kAddressEnable | kAddressWriteAllowed)) WriteRegister(Agent.request);
        break;
      case CmdLoadRequest:
        std::memset(Agent.request, 0, sizeof Agent.request);
        Agent.receive_count = kRequestSize;
        if (stream->Receive(Agent.request, kRequestSize, &Agent.receive_count) < 0) return;
        break;
      case CmdGetIdentity:
        StoreDword(Agent.request + kIdentityFamilyOffset, Agent.detected.family);
        StoreDword(Agent.request + kIdentityWordOffset, Agent.detected.identity);
        if (stream->Send(Agent.request, kRequestSize) < 0) return;
        break;
      case CmdReadConfigBlock:
        ReadConfigBlock(Agent.block);
        if (stream->Send(Agent.block, kBlockSize) < 0) return;
        break;
      case CmdAddDevice: {
        std::memset(Agent.block, 0, sizeof Agent.block);
        Agent.receive_count = kBlockSize;
        const LONG status = stream->Receive(Agent.block, kBlockSize, &Agent.receive_count);
        // The block goes to AddDevice whatever the receive left in it.
        AddDevice(Agent.block);
        if (status < 0) return;
        break;
      }
      case CmdQuit: Agent.session_end = SessionEnd::kQuit; return;
      default: NKDbgPrintfW(L"Client: Unknown command\r\n"); break;
    }
  }
}

void ShutDownAgent() {
  if (Agent.stream != nullptr) {
    Agent.stream->Close();
    delete Agent.stream;
    Agent.stream = nullptr;
  }
  if (Agent.library != nullptr) {
    FreeLibrary(Agent.library);
    Agent.library = nullptr;
  }
}

int RunAgent() {
  Agent.library = nullptr;
  Agent.stream = nullptr;
  Agent.receive_count = 0;
  Agent.command = 0;
  Agent.session_end = SessionEnd::kNoStream;
  BindTransport();
  DetectGraphicsDevice();
  MapMmioWindow(Agent.config_image);
  if (Agent.stream != nullptr) ServeCommands();
  ShutDownAgent();
  // The board's own agent always returned 0; a script or CI here has to tell a session that
  // never came, or broke, from one the desk ended.
  return Agent.session_end == SessionEnd::kQuit ? 0 : 1;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return RunAgent(); }
