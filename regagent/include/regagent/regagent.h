// regagent: the remote register agent's state and operations (command loop, register access, device detection).
// SPDX-License-Identifier: MIT
//
// The whole program's state is one plain struct with its starting values; tests reset it by
// assigning a fresh one (`Agent = AgentState{}`).
#pragma once

#include "platform/ce.h"
#include "platform/transport_stream.h"
#include "protocol/agent_protocol.h"
#include "protocol/graphics_identity.h"

// The graphics device found at start-up; all zero when none matched.
struct DetectedDevice {
  DWORD identity = 0;
  DWORD family = 0;          // GraphicsFamily: 0 or 1
  DWORD config_address = 0;  // ConfigAddress of the function
};

// The graphics device's memory-mapped registers as mapped into the program.
struct MmioWindow {
  BYTE* base = nullptr;  // the reservation, kept even when the mapping failed
  DWORD size = 0;
  bool mapped = false;  // VirtualCopy succeeded: base..base+size may be touched
};

inline constexpr DWORD kFamily0WindowSize = 0x20000;  // 128 KiB, second base address register
inline constexpr DWORD kFamily1WindowSize = 0x80000;  // 512 KiB, first base address register

struct DeviceEntry {
  DWORD identity = 0;
  DWORD config_address = 0;
};

inline constexpr int kDeviceSlots = 20;

struct DeviceTable {
  DeviceEntry slots[kDeviceSlots] = {};
  BYTE count = 0;
};

// How the command loop ended: the exit code follows it.
enum class SessionEnd {
  kNoStream,  // no stream could be made
  kQuit,      // the peer sent the quit command, or ended the stream between commands
  kFailed,    // a receive or send failed before the quit
};

struct AgentState {
  HMODULE library = nullptr;
  TransportStream* stream = nullptr;
  SessionEnd session_end = SessionEnd::kNoStream;
  DWORD receive_count = 0;
  DWORD command = 0;
  BYTE request[kRequestSize] = {};           // RegisterRequest loaded by the last command 3
  BYTE block[kBlockSize] = {};               // ConfigBlock loaded by the last command 6
  BYTE config_image[kConfigSpaceSize] = {};  // ConfigImage filled by FindFamily0Device
  DetectedDevice detected;
  MmioWindow window;
  DeviceTable devices;
};

extern AgentState Agent;

// ---- Command loop, start-up and shut-down ----
// The program: start-up, the command loop while there is a stream, shut-down. Returns 0
// when the peer ended the session, 1 when there was no stream or it failed before the end,
// so that a script can tell the two apart.
int RunAgent();
// LoadLibraryW, GetProcAddressW and CreateStream; leaves Agent.stream null on any failure.
void BindTransport();
// Serves commands on Agent.stream until the quit command or a failed receive or send;
// Agent.session_end says which.
void ServeCommands();
// Close and destroy the stream, free the library.
void ShutDownAgent();

// ---- Register access by address space ----
int ReadRegister(BYTE* request);
int WriteRegister(BYTE* request);
int ReadConfigBlock(BYTE* block);
int UnlockBanks();
int RelockBanks();

// ---- Graphics device detection, MMIO window and device table ----
int DetectGraphicsDevice();
int MapMmioWindow(BYTE* config_image);
int FindFamily0Device(BYTE* config_image);
int AddDevice(const BYTE* block);
// True with the ConfigAddress when a slot holds `identity`.
bool LookupDevice(DWORD identity, DWORD& config_address);
