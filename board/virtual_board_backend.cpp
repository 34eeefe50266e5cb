// The virtual board's port backend: the table entry every program on a board is served by.
// SPDX-License-Identifier: MIT
#include <cstdio>

#include "board/board_state.h"
#include "board/virtual_board.h"
#include "image_access.h"

namespace dispkit::board {

namespace {

BoardImage g_image;
ImageState* g_state = nullptr;  // g_image's, for the byte accesses' short path

// Opens the board, creating a missing one with the default profile (and a line saying so).
bool BackendSetup(const BackendConfig& config, BackendRefusal& refusal) {
  bool created = false;
  if (!EnsureBoard(config.board_dir, created, refusal.reason)) return false;
  if (created && !config.program.empty()) {
    std::fprintf(stderr, "%s\n", BoardCreatedLine(config.program, config.board_dir).c_str());
    std::fflush(stderr);
  }
  const bool opened = g_image.Open(config.board_dir, refusal.reason);
  g_state = g_image.State();
  return opened;
}

std::string BackendDescribe(const BackendConfig& config) { return config.board_dir; }

void BackendCleanup() {
  g_image.Close();
  g_state = nullptr;
}

std::uint8_t BackendRead8(std::uint16_t port) {
  if (!g_state || ReadsAsUnclaimed(*g_state, port)) return 0xFF;
  Locked locked(*g_state);
  return PortRead8(*g_state, port);
}

void BackendWrite8(std::uint16_t port, std::uint8_t value) {
  if (!g_state) return;
  Locked locked(*g_state);
  PortWrite8(*g_state, port, value);
}

std::uint32_t BackendRead32(std::uint16_t port) {
  if (!g_state) return 0xFFFFFFFFu;
  Locked locked(*g_state);
  return PortReadWide(*g_state, port, 4);
}

void BackendWrite32(std::uint16_t port, std::uint32_t value) {
  if (!g_state) return;
  Locked locked(*g_state);
  PortWriteWide(*g_state, port, 4, value);
}
std::uint32_t BackendBusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                             std::uint32_t offset, std::uint32_t length) {
  return g_image.BusData(type, bus, slot, buffer, offset, length);
}
bool BackendMapPhysical(void* dest, std::uint64_t physical, std::uint32_t size) {
  return g_image.MapPhysical(dest, physical, size);
}
int BackendEscape(int code, int in_size, const void* in, int out_size, void* out) {
  return g_image.Escape(code, in_size, in, out_size, out);
}

}  // namespace

const PortBackend kVirtualBoardBackend = {
    "virtual",          "the virtual board in the --board directory, shared by every program on it (the default)",
    BackendSetup,       BackendCleanup,
    BackendDescribe,    BackendRead8,
    BackendWrite8,      BackendRead32,
    BackendWrite32,     BackendBusData,
    BackendMapPhysical, BackendEscape,
};

BoardImage* BackendImage() { return g_image.IsOpen() ? &g_image : nullptr; }

bool UseVirtualBoard(const std::string& dir, std::string& error) {
  BackendConfig config;
  config.board_dir = dir;
  BackendRefusal refusal;
  if (!kVirtualBoardBackend.setup(config, refusal)) {
    error = refusal.reason;
    return false;
  }
  InstallPortBackend(&kVirtualBoardBackend);
  return true;
}

}  // namespace dispkit::board
