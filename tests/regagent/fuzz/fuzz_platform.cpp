// A small stand-in platform for fuzzing the agent: display banks, an idle SMBus host, a PCI bus and a heap-backed window.
// SPDX-License-Identifier: MIT
//
// Built with clang and libFuzzer apart from the rest of the tree, so it defines the few
// platform calls the agent makes itself. The window is an exact-size heap block, so any
// access outside it is caught by AddressSanitizer.
#include "fuzz_platform.h"

#include <cstring>
#include <map>

#include "board/board_registers.h"

namespace fuzz_platform {
namespace {

struct Hardware {
  BYTE index[3] = {};
  BYTE banks[3][256] = {};
  DWORD config_address = 0;
  std::map<DWORD, std::map<DWORD, DWORD>> functions;  // address word -> register -> dword
  BYTE* window = nullptr;
  DWORD window_size = 0;
};

Hardware g_hardware;

int BankOf(USHORT port) {
  switch (port & ~1) {
    case 0x3C4: return 0;
    case 0x3D4: return 1;
    case 0x3CE: return 2;
    default: return -1;
  }
}

USHORT Port(const void* port) { return static_cast<USHORT>(reinterpret_cast<std::uintptr_t>(port)); }

}  // namespace

void ResetHardware(bool family1) {
  g_hardware = Hardware{};
  using namespace dispkit::board;
  const DWORD graphics = 0x80000000 | 2 << 11;
  g_hardware.functions[graphics][0] = family1 ? kFamily1ProfileIdentity : kFamily0Identity;
  g_hardware.functions[graphics][family1 ? kPciBar0 : kPciBar1] = kMmioPhysicalBase;
  g_hardware.functions[0x80000000 | 3 << 11][0] = 0x12341FC3;
  g_hardware.functions[0x80000000 | 3 << 11][0x0C] = 0x00800000;  // multi-function
  g_hardware.functions[0x80000000 | 3 << 11 | 1 << 8][0] = 0x56781FC3;
}

void FreeWindow() {
  delete[] g_hardware.window;
  g_hardware.window = nullptr;
}

}  // namespace fuzz_platform

using fuzz_platform::g_hardware;

UCHAR READ_PORT_UCHAR(PUCHAR Port) {
  const USHORT port = fuzz_platform::Port(Port);
  const int bank = fuzz_platform::BankOf(port);
  if (bank >= 0) return (port & 1) ? g_hardware.banks[bank][g_hardware.index[bank]] : g_hardware.index[bank];
  if (port == 0x5000) return 0x02;  // the SMBus host: done, never busy
  return 0xFF;
}

void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
  const USHORT port = fuzz_platform::Port(Port);
  const int bank = fuzz_platform::BankOf(port);
  if (bank < 0) return;
  if (port & 1) {
    g_hardware.banks[bank][g_hardware.index[bank]] = Value;
  } else {
    g_hardware.index[bank] = Value;
  }
}

ULONG READ_PORT_ULONG(PULONG Port) {
  if (fuzz_platform::Port(Port) != 0xCFC) return 0xFFFFFFFF;
  auto it = g_hardware.functions.find(g_hardware.config_address & ~0xFFu);
  return it == g_hardware.functions.end() ? 0xFFFFFFFF : it->second[g_hardware.config_address & 0xFC];
}

void WRITE_PORT_ULONG(PULONG Port, ULONG Value) {
  const USHORT port = fuzz_platform::Port(Port);
  if (port == 0xCF8) g_hardware.config_address = Value;
  if (port != 0xCFC) return;
  auto it = g_hardware.functions.find(g_hardware.config_address & ~0xFFu);
  if (it != g_hardware.functions.end() && (g_hardware.config_address & 0xFC) != 0)
    it->second[g_hardware.config_address & 0xFC] = Value;
}

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG, ULONG Length) {
  if (BusNumber != 0 || Length < 256) return 0;
  const DWORD address = 0x80000000 | (SlotNumber & 31) << 11 | (SlotNumber >> 5 & 7) << 8;
  auto it = g_hardware.functions.find(address);
  auto* bytes = static_cast<BYTE*>(Buffer);
  if (it == g_hardware.functions.end()) {
    bytes[0] = bytes[1] = 0xFF;
    return 2;
  }
  for (DWORD reg = 0; reg < 256; reg += 4) StoreDword(bytes + reg, it->second[reg]);
  return 256;
}

LPVOID VirtualAlloc(LPVOID, DWORD dwSize, DWORD, DWORD) {
  fuzz_platform::FreeWindow();
  g_hardware.window = new BYTE[dwSize]();
  g_hardware.window_size = dwSize;
  return g_hardware.window;
}

BOOL VirtualCopy(LPVOID lpvDest, LPVOID lpvSrc, DWORD cbSize, DWORD) {
  const auto physical = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(lpvSrc)) << 8;
  return lpvDest == g_hardware.window && cbSize == g_hardware.window_size &&
         physical == dispkit::board::kMmioPhysicalBase;
}

BOOL VirtualFree(LPVOID, DWORD, DWORD) { return TRUE; }
void NKDbgPrintfW(LPCWSTR, ...) {}
HMODULE LoadLibraryW(LPCWSTR) { return nullptr; }
FARPROC GetProcAddressW(HMODULE, LPCWSTR) { return nullptr; }
BOOL FreeLibrary(HMODULE) { return FALSE; }
