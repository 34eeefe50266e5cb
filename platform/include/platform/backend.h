// The port and bus backends: what serves the platform's port, bus, mapping and escape calls.
// SPDX-License-Identifier: MIT
//
// One backend is chosen at start-up and every port access, bus-data query, physical
// mapping and display escape of the platform API goes to it. Modelled on pciutils'
// access methods: each backend has a name, a help line, set-up, clean-up and the
// operations; the program's composition root hands the launcher a table of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dispkit {

// What the launcher knows when it sets a backend up.
struct BackendConfig {
  std::string board_dir;         // the board directory: the virtual board, and every backend's registry.reg
  std::string program;           // the program's name, for the lines a backend prints ("zanrik")
  std::string argument;          // what followed "NAME:" on --backend (replay:FILE gives FILE)
  bool assume_yes = false;       // --yes: the question before the first write is answered yes
  bool force = false;            // --force: go on where a safety check would refuse
  bool input_is_script = false;  // standard input carries the dialog script (--script -)
};

// Why set-up refused, as one line, and the exit code the launcher then returns: 2 for a
// refusal of ours (bad argument, a check that failed), 1 where the machine refused.
struct BackendRefusal {
  std::string reason;
  int exit_code = 2;
};

struct PortBackend {
  const char* name;  // as --backend takes it ("virtual")
  const char* help;  // one line for --backend help
  // Returns false with the refusal filled in when the backend cannot be used.
  bool (*setup)(const BackendConfig& config, BackendRefusal& refusal);
  void (*cleanup)();
  // What the trace's first line says after "backend NAME" (the board directory, say); may be null.
  std::string (*describe)(const BackendConfig& config);

  std::uint8_t (*read8)(std::uint16_t port);
  void (*write8)(std::uint16_t port, std::uint8_t value);
  std::uint32_t (*read32)(std::uint16_t port);
  void (*write32)(std::uint16_t port, std::uint32_t value);
  // HalGetBusDataByOffset: the number of bytes placed in `buffer`.
  std::uint32_t (*bus_data)(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                            std::uint32_t offset, std::uint32_t length);
  // VirtualCopy of a physical range onto `dest` (a reservation of `size` bytes made by
  // VirtualAlloc): true when the range is an aperture of the board and is now mapped there.
  bool (*map_physical)(void* dest, std::uint64_t physical, std::uint32_t size);
  // ExtEscape on the screen's device context: the driver's result (> 0 success, <= 0 refusal).
  int (*escape)(int code, int in_size, const void* in, int out_size, void* out);
};

// The backends a program is built with, the default first.
using BackendTable = std::span<const PortBackend* const>;

// The entry that `choice` names: "NAME" or "NAME:ARGUMENT" (the argument is returned in
// `argument`); null when the table has no such backend.
const PortBackend* FindBackend(BackendTable table, std::string_view choice, std::string& argument);
// The table as --backend help prints it: one line a backend, name and help.
std::string DescribeBackends(BackendTable table);

// Makes `backend` the one that serves every call; null leaves nothing installed
// (ports then read 0xFF, as unclaimed ports do).
void InstallPortBackend(const PortBackend* backend);
const PortBackend* InstalledPortBackend();

// Ends the program at once, from inside any platform call: standard output and the trace are
// written out, `line` goes to standard error, the backend is cleaned up and the process exits
// with `exit_code`. For a backend that cannot go on (a declined question before the first
// write, a replayed run that went another way): the program's code never sees a failed access.
[[noreturn]] void StopProgram(int exit_code, std::string_view line);

// Whether Sleep waits (it does unless told otherwise). A backend with no hardware to wait for,
// the replay, turns the waiting off; the sleep is still traced.
void SetSleepsWait(bool wait);

}  // namespace dispkit
