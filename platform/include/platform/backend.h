// The table of port and bus backends: the virtual board, the test double (and later real hardware).
//
// One backend is chosen at start-up and every port access, bus-data query, physical
// mapping and display escape of the platform API goes to it. Modelled on pciutils'
// access methods: a name, a help line, set-up, clean-up and the operations.
#pragma once

#include <cstdint>
#include <string>

namespace dispkit {

struct BackendConfig {
  std::string board_dir;  // the virtual board's directory (ignored by backends that have none)
};

struct PortBackend {
  const char* name;
  const char* help;
  // Returns false with a one-line reason in `error` when the backend cannot be used.
  bool (*setup)(const BackendConfig& config, std::string& error);
  void (*cleanup)();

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

// Makes `backend` the one that serves every call; null leaves nothing installed
// (ports then read 0xFF, as unclaimed ports do).
void InstallPortBackend(const PortBackend* backend);
const PortBackend* InstalledPortBackend();

}  // namespace dispkit
