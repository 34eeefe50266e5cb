// The hardware backend: ports, PCI configuration mechanism 1 over sysfs, BAR mappings, interlocks.
// SPDX-License-Identifier: MIT
#include "platform/hardware/hardware_backend.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "pci_sysfs.h"
#include "platform/hardware/port_path.h"
#include "platform/hardware/wait_watch.h"
#include "write_question.h"
#include "platform/registry_store.h"
#include "platform/said_once.h"
#include "protocol/graphics_identity.h"

namespace dispkit::hardware {
namespace {

// The PCI display class: what the refusal lists when no known controller is there.
constexpr std::uint8_t kDisplayClass = 0x03;

// Configuration mechanism 1: the kernel owns these ports, and a raw cycle of ours would race
// its own, so the address latch lives here and the data port is served from sysfs.
constexpr std::uint16_t kConfigAddressPort = 0xCF8;
constexpr std::uint16_t kConfigDataPort = 0xCFC;  // 0xCFC-0xCFF for byte access
constexpr std::uint32_t kConfigEnable = 0x80000000u;
constexpr std::uint32_t kBusDataPciConfiguration = 4;

struct HardwareState {
  std::string program;
  PortPath ports;
  PciSysfs pci;
  WaitWatch watch{MonotonicNanoseconds};
  WriteQuestion question;
  std::uint32_t config_address = 0;
  // The display controller found at set-up, and its entry of the identity table (-1: none).
  PciFunctionSummary display;
  int display_entry = -1;
  std::set<int> escapes_refused;  // codes already said on standard error
};

HardwareState g_state;

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool IsConfigDataPort(std::uint16_t port) { return port >= kConfigDataPort && port <= kConfigDataPort + 3; }

// The function and register the latched address selects, or false when the enable bit is clear.
bool LatchedConfig(PciAddress& address, unsigned& offset) {
  const std::uint32_t latch = g_state.config_address;
  if (!(latch & kConfigEnable)) return false;
  address = {latch >> 16 & 0xFF, latch >> 11 & 0x1F, latch >> 8 & 0x7};
  offset = latch & 0xFC;
  return true;
}

std::string HexWord(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// "vendor:device" as lspci -n prints them.
std::string VendorDevice(unsigned vendor, unsigned device) { return HexWord(vendor) + ":" + HexWord(device); }

// The first function, in bus, device, function order as the agent walks them, whose identity
// word is in the identity table; the entry stays -1 when there is none.
void FindDisplayController() {
  g_state.display_entry = -1;
  for (const PciFunctionSummary& function : g_state.pci.Functions()) {
    const int entry = IdentityEntry(static_cast<std::uint32_t>(function.device_id) << 16 | function.vendor);
    if (entry < 0) continue;
    g_state.display = function;
    g_state.display_entry = entry;
    return;
  }
}

// The refusal when no known display controller is there, naming those it looked for and the
// display devices there are.
void RefuseWithoutDisplayController(BackendRefusal& refusal) {
  std::string wanted;
  for (const DWORD identity : IdentityTable)
    wanted += (wanted.empty() ? "" : ", ") + VendorDevice(identity & 0xFFFF, identity >> 16);
  std::string found;
  unsigned functions = 0;
  for (const PciFunctionSummary& function : g_state.pci.Functions()) {
    ++functions;
    if (function.base_class != kDisplayClass) continue;
    if (!found.empty()) found += ", ";
    found += PciDirectoryName(function.address).substr(5) + " " + VendorDevice(function.vendor, function.device_id);
  }
  if (found.empty()) {
    found = functions == 0 ? "no PCI functions under " + g_state.pci.Root() + "/bus/pci/devices"
                           : "no display device among " + std::to_string(functions) + " PCI functions";
  }
  refusal.reason =
      "no known display controller on this machine (looked for " + wanted + "; found: " + found + "); --force to go on";
  refusal.exit_code = 2;
}

// The registry stays the file store in the board directory, which a real machine may not have yet.
bool EnsureRegistry(const BackendConfig& config, BackendRefusal& refusal) {
  const std::string path = config.board_dir + "/registry.reg";
  std::error_code error;
  if (std::filesystem::exists(path, error)) return true;
  std::filesystem::create_directories(config.board_dir, error);
  std::string reason;
  if (error || !RegistryCreateDefault(path, false, reason)) {
    refusal.reason = error ? "cannot create " + config.board_dir + ": " + error.message() : reason;
    refusal.exit_code = 2;
    return false;
  }
  std::fprintf(stderr, "%s: created a new registry in %s\n", config.program.c_str(), path.c_str());
  std::fflush(stderr);
  return true;
}

void Cleanup() {
  g_state.ports.Close();
  g_state.pci.Close();
}

bool Setup(const BackendConfig& config, BackendRefusal& refusal) {
  Cleanup();
  g_state.program = config.program.empty() ? "dispkit" : config.program;
  g_state.watch = WaitWatch(MonotonicNanoseconds);
  g_state.question = {g_state.program, config.assume_yes, config.input_is_script, STDIN_FILENO, false};
  g_state.config_address = 0;
  g_state.escapes_refused.clear();
  const std::string sysfs_root = Setting("DISPKIT_SYSFS_ROOT", "/sys");
  g_state.pci.Open(sysfs_root, g_state.program);
  // Looked for before any port is reached: another machine's registers mean something else.
  FindDisplayController();
  if (g_state.display_entry < 0 && !config.force) {
    RefuseWithoutDisplayController(refusal);
    return false;
  }
  const char* device = std::getenv("DISPKIT_PORT_DEVICE");
  const bool opened = device != nullptr && *device != '\0'
                          ? g_state.ports.OpenDevice(device, refusal.reason)
                          : g_state.ports.OpenMachine(sysfs_root + "/kernel/security/lockdown", refusal.reason);
  if (!opened) {
    refusal.exit_code = 1;  // the machine refused
    Cleanup();
    return false;
  }
  if (!EnsureRegistry(config, refusal)) {
    Cleanup();
    return false;
  }
  return true;
}

// The trace's backend line names the controller the run went to, so that a recording says
// which of the kit's devices (which entry, which family) it was taken on.
std::string Describe(const BackendConfig&) {
  std::string display = "none";
  if (g_state.display_entry >= 0) {
    char identity[16];
    std::snprintf(identity, sizeof identity, "0x%08x", static_cast<unsigned>(IdentityTable[g_state.display_entry]));
    display = PciDirectoryName(g_state.display.address).substr(5) + " identity=" + identity +
              " entry=" + std::to_string(g_state.display_entry) +
              " family=" + std::to_string(IdentityFamily(g_state.display_entry));
  }
  return "ports=" + g_state.ports.Describe() + " sysfs=" + g_state.pci.Root() + " display=" + display;
}

// Under the key of the polled port: a program that has already said why that port keeps its
// answer (an SMBus host that stays busy) is not told the same again.
void SayWait() { SayOnce(PolledPortKey(g_state.watch.SaidPort()), g_state.watch.Said()); }

std::uint8_t Read8(std::uint16_t port) {
  if (IsConfigDataPort(port)) {
    PciAddress address;
    unsigned offset = 0;
    if (!LatchedConfig(address, offset)) return 0xFF;
    return static_cast<std::uint8_t>(g_state.pci.ReadConfig(address, offset + (port - kConfigDataPort), 1));
  }
  const std::uint8_t value = g_state.ports.In8(port);
  if (g_state.watch.Read(port, value)) SayWait();
  return value;
}

void Write8(std::uint16_t port, std::uint8_t value) {
  ConfirmFirstWrite(g_state.question, "out8", port, value);
  g_state.watch.Wrote();
  if (IsConfigDataPort(port)) {
    PciAddress address;
    unsigned offset = 0;
    if (LatchedConfig(address, offset)) g_state.pci.WriteConfig(address, offset + (port - kConfigDataPort), 1, value);
    return;
  }
  g_state.ports.Out8(port, value);
}

std::uint32_t Read32(std::uint16_t port) {
  if (port == kConfigAddressPort) return g_state.config_address;
  if (port == kConfigDataPort) {
    PciAddress address;
    unsigned offset = 0;
    return LatchedConfig(address, offset) ? g_state.pci.ReadConfig(address, offset, 4) : 0xFFFFFFFFu;
  }
  const std::uint32_t value = g_state.ports.In32(port);
  if (g_state.watch.Read(port, value)) SayWait();
  return value;
}

void Write32(std::uint16_t port, std::uint32_t value) {
  g_state.watch.Wrote();
  // Latching an address writes nothing to the machine: no question for it.
  if (port == kConfigAddressPort) {
    g_state.config_address = value;
    return;
  }
  ConfirmFirstWrite(g_state.question, "out32", port, value);
  if (port == kConfigDataPort) {
    PciAddress address;
    unsigned offset = 0;
    if (LatchedConfig(address, offset)) g_state.pci.WriteConfig(address, offset, 4, value);
    return;
  }
  g_state.ports.Out32(port, value);
}

std::uint32_t BusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer, std::uint32_t offset,
                      std::uint32_t length) {
  if (type != kBusDataPciConfiguration || bus > 0xFF) return 0;
  // The slot number carries the device in bits 0-4 and the function in bits 5-7.
  return g_state.pci.BusData(bus, slot & 0x1F, slot >> 5 & 0x7, buffer, offset, length);
}

bool MapPhysical(void* dest, std::uint64_t physical, std::uint32_t size) {
  // The mapping is writable, and stores through it reach the device with no call of ours.
  ConfirmFirstWrite(g_state.question, "virtualcopy", physical, size);
  return g_state.pci.MapPhysical(dest, physical, size);
}

int Escape(int code, int, const void*, int, void*) {
  if (g_state.escapes_refused.insert(code).second) {
    std::fprintf(stderr, "%s: Linux has no display-driver escape %d; refused\n", g_state.program.c_str(), code);
    std::fflush(stderr);
  }
  return 0;  // as a driver answers an escape it does not implement
}

}  // namespace

const PortBackend kHardwareBackend = {
    "hardware",  "this machine's display controller, SMBus host and PCI bus (needs root; asks before the first write)",
    Setup,       Cleanup,
    Describe,    Read8,
    Write8,      Read32,
    Write32,     BusData,
    MapPhysical, Escape,
};

}  // namespace dispkit::hardware
