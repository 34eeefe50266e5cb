// Port I/O, bus data, physical mapping and escapes: the platform calls handed to the installed backend.
// SPDX-License-Identifier: MIT
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

const PortBackend* g_backend = nullptr;

std::uint16_t PortNumber(const void* port) {
  // The platform passes I/O ports as pointers; only the low 16 bits address a port.
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(port));
}

}  // namespace

void InstallPortBackend(const PortBackend* backend) { g_backend = backend; }
const PortBackend* InstalledPortBackend() { return g_backend; }

const PortBackend* FindBackend(BackendTable table, std::string_view choice, std::string& argument) {
  const std::size_t colon = choice.find(':');
  const std::string_view name = choice.substr(0, colon);
  for (const PortBackend* backend : table) {
    if (name != backend->name) continue;
    argument = colon == std::string_view::npos ? std::string() : std::string(choice.substr(colon + 1));
    return backend;
  }
  return nullptr;
}

std::string DescribeBackends(BackendTable table) {
  std::string text = "Known backends:\n";
  for (const PortBackend* backend : table) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-14s %s\n", backend->name, backend->help);
    text += line;
  }
  return text;
}

void StopProgram(int exit_code, std::string_view line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  TraceClose();
  if (const PortBackend* backend = g_backend) {
    g_backend = nullptr;
    if (backend->cleanup != nullptr) backend->cleanup();
  }
  // No destructors or exit handlers: this may run deep inside a dialog or a window's event loop.
  _exit(exit_code);
}

}  // namespace dispkit

using dispkit::g_backend;

UCHAR READ_PORT_UCHAR(PUCHAR Port) {
  const std::uint16_t port = dispkit::PortNumber(Port);
  const UCHAR value = g_backend ? g_backend->read8(port) : 0xFF;
  if (dispkit::TracePortsEnabled()) dispkit::TracePortAccess(dispkit::TracedPortAccess::kIn8, port, value);
  return value;
}

// A write is traced once the backend has taken it: one that stops the program (a declined
// question before the first write to the hardware) never reached the port, and the trace
// must not claim it did.
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
  const std::uint16_t port = dispkit::PortNumber(Port);
  if (g_backend) g_backend->write8(port, Value);
  if (dispkit::TracePortsEnabled()) dispkit::TracePortAccess(dispkit::TracedPortAccess::kOut8, port, Value);
}

ULONG READ_PORT_ULONG(PULONG Port) {
  const std::uint16_t port = dispkit::PortNumber(Port);
  const ULONG value = g_backend ? g_backend->read32(port) : 0xFFFFFFFFu;
  if (dispkit::TracePortsEnabled()) dispkit::TracePortAccess(dispkit::TracedPortAccess::kIn32, port, value);
  return value;
}

void WRITE_PORT_ULONG(PULONG Port, ULONG Value) {
  const std::uint16_t port = dispkit::PortNumber(Port);
  if (g_backend) g_backend->write32(port, Value);
  if (dispkit::TracePortsEnabled()) dispkit::TracePortAccess(dispkit::TracedPortAccess::kOut32, port, Value);
}

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Offset,
                            ULONG Length) {
  const ULONG result = g_backend ? g_backend->bus_data(static_cast<std::uint32_t>(BusDataType), BusNumber, SlotNumber,
                                                       Buffer, Offset, Length)
                                 : 0;
  if (dispkit::TraceEnabled()) {
    using dispkit::TraceHex;
    std::string line = "busdata " + TraceHex(static_cast<unsigned>(BusDataType)) + " " + TraceHex(BusNumber) + " " +
                       TraceHex(SlotNumber) + " " + TraceHex(Offset) + " " + TraceHex(Length) + " " + TraceHex(result);
    // The bytes the read placed, so that a replay hands the program the same configuration.
    const ULONG placed = Buffer != nullptr ? std::min(result, Length) : 0;
    if (placed != 0) line += " " + dispkit::TraceBytes(Buffer, placed);
    dispkit::TraceEvent(line);
  }
  return result;
}

LPVOID VirtualAlloc(LPVOID lpAddress, DWORD dwSize, DWORD flAllocationType, DWORD flProtect) {
  (void)flProtect;
  if (lpAddress != nullptr || dwSize == 0 || !(flAllocationType & (MEM_RESERVE | MEM_COMMIT))) return nullptr;
  // A reservation is address space with no access; VirtualCopy maps onto it, and
  // memory committed here (MEM_COMMIT) is plain zeroed read-write memory.
  const int protection = (flAllocationType & MEM_COMMIT) ? PROT_READ | PROT_WRITE : PROT_NONE;
  void* address = mmap(nullptr, dwSize, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

BOOL VirtualCopy(LPVOID lpvDest, LPVOID lpvSrc, DWORD cbSize, DWORD fdwProtect) {
  // With PAGE_PHYSICAL the source is a physical address shifted right by 8.
  const std::uint64_t source = reinterpret_cast<std::uintptr_t>(lpvSrc);
  const std::uint64_t physical = (fdwProtect & PAGE_PHYSICAL) ? source << 8 : source;
  const bool mapped = lpvDest != nullptr && cbSize != 0 && g_backend && g_backend->map_physical &&
                      g_backend->map_physical(lpvDest, physical, cbSize);
  if (dispkit::TraceEnabled()) {
    using dispkit::TraceHex;
    dispkit::TraceEvent("virtualcopy " + TraceHex(physical) + " " + TraceHex(cbSize) + (mapped ? " ok" : " fail"));
  }
  return mapped ? TRUE : FALSE;
}

BOOL VirtualFree(LPVOID lpAddress, DWORD dwSize, DWORD dwFreeType) {
  (void)dwFreeType;
  if (lpAddress == nullptr) return FALSE;
  return munmap(lpAddress, dwSize) == 0 ? TRUE : FALSE;
}

namespace {
// The screen's device context: one per process, never released before exit.
HDC__* const kScreenDc = reinterpret_cast<HDC__*>(static_cast<std::uintptr_t>(0x5c5c));
}  // namespace

HDC GetDC(HWND hWnd) { return hWnd == nullptr ? kScreenDc : nullptr; }
int ReleaseDC(HWND, HDC hDC) { return hDC == kScreenDc ? 1 : 0; }

int ExtEscape(HDC hdc, int nEscape, int cbInput, LPCSTR lpszInData, int cbOutput, LPSTR lpszOutData) {
  int result = 0;
  if (hdc == kScreenDc && g_backend && g_backend->escape) {
    result = g_backend->escape(nEscape, cbInput, lpszInData, cbOutput, lpszOutData);
  }
  if (dispkit::TraceEnabled()) {
    // escape CODE WORD,... -> WORD,...|- ok|fail [RESULT]: the input and the output buffer as
    // 32-bit words, then the result; "ok" alone is 1 and "fail" alone 0, the driver's usual
    // answers, and any other number follows the word.
    const std::string answer = lpszOutData != nullptr ? dispkit::TraceWords(lpszOutData, cbOutput) : std::string();
    std::string line = "escape " + std::to_string(nEscape) + " " + dispkit::TraceWords(lpszInData, cbInput) + " -> " +
                       (answer.empty() ? "-" : answer) + (result > 0 ? " ok" : " fail");
    if (result != 0 && result != 1) line += " " + std::to_string(result);
    dispkit::TraceEvent(line);
  }
  return result;
}
