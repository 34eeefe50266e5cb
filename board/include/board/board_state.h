// The board image's layout (plain data shared by every process) and the device models that act on it.
// SPDX-License-Identifier: MIT
//
// Everything here lives in board.img, mapped MAP_SHARED by every process on the
// board, so it holds no pointers. The models are called with the image's lock
// held, one port access at a time; none of them keeps state outside the image.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <type_traits>

#include "board/board_registers.h"
#include "board/serial_bus_model.h"
#include "board/virtual_board.h"

namespace dispkit::board {

inline constexpr char kImageMagic[8] = {'D', 'K', 'B', 'O', 'A', 'R', 'D', '1'};
// Bump when anything below changes shape (the image records sizeof(ImageState) too).
inline constexpr std::uint32_t kLayoutVersion = 2;
inline constexpr std::uint32_t kPageSize = 4096;

struct ImageHeader {
  char magic[8];
  std::uint32_t layout_version;
  std::uint32_t state_size;       // sizeof(ImageState)
  std::uint64_t image_size;       // the whole file
  std::uint32_t aperture_offset;  // page aligned
  std::uint32_t aperture_capacity;
  std::uint32_t profile;  // Profile as a number
  std::uint32_t check;    // HeaderCheck() of the fields above
};

struct RegisterBankState {
  std::uint8_t index;
  std::uint8_t registers[256];
};

struct DisplayControllerState {
  RegisterBankState sr, cr, gr;
};

// The SMBus host's registers and its transaction engine.
struct SmbusHostState {
  std::uint8_t status;
  std::uint8_t control;
  std::uint8_t command;
  std::uint8_t address;
  std::uint8_t data0;
  std::uint8_t data1;
  std::uint8_t block_index;
  std::uint8_t block[kSmbusBlockSize];
  std::uint8_t ending_status;  // done or device error, shown once busy runs out
  std::uint32_t busy_reads_left;
};

struct SmbusDevicesState {
  std::uint8_t files[2][256];  // register files at 0x20 and 0x21
  std::uint8_t pointer[2];     // where a receive-byte reads from
  std::uint8_t last_block[kSmbusBlockSize];
  std::uint8_t last_block_length;
};

struct PciFunctionState {
  std::uint8_t bus, device, function;
  std::uint8_t config[kPciConfigSize];
  std::uint8_t write_mask[kPciConfigSize];  // 1 bits are writable by configuration cycles
  std::uint8_t power_on[kPciConfigSize];    // what reset restores
};

struct PciState {
  std::uint32_t config_address;  // 0xCF8
  // The function config_address selects, as an index into functions, or kNoPciFunction
  // (disabled or absent). Kept in step with the latch and the topology, so a data
  // access need not search: found again whenever 0xCF8 is written or functions change.
  std::uint32_t selected;
  std::uint32_t count;  // functions[0..count) in bus, device, function order
  PciFunctionState functions[kMaxPciFunctions];
};

struct FaultState {
  std::uint8_t smbus_host_absent;
  std::uint8_t smbus_busy_stuck;
  std::uint8_t escapes_refused;
  std::uint8_t smbus_absent[128];  // by 7-bit address
};

struct SettingsState {
  std::uint32_t answer_word;
  std::uint32_t smbus_busy_reads;
};

struct EscapeEntry {
  std::int32_t code;
  std::int32_t result;
  std::uint32_t word_count;
  std::uint32_t words[kEscapeWordsKept];
};

struct EscapeLogState {
  std::uint32_t total;  // escapes ever seen; the last kEscapeHistory are kept
  EscapeEntry entries[kEscapeHistory];
};

struct ImageState {
  ImageHeader header;
  pthread_mutex_t lock;  // process-shared, robust
  DisplayControllerState display;
  SmbusHostState smbus;
  SmbusDevicesState smbus_devices;
  PciState pci;
  FaultState faults;
  SettingsState settings;
  EscapeLogState escapes;
  SerialBusState serial_bus;
};
static_assert(std::is_trivially_copyable_v<ImageState>);

std::uint32_t HeaderCheck(const ImageHeader& header);
// Offset and size of the whole image file for the current layout.
std::uint32_t ApertureOffset();
std::uint64_t ImageSize();

// ---- Device models (call with the lock held) ----
// Power-on values of every device; profile, settings and PCI topology untouched.
void PowerOnDevices(ImageState& state);

// Each returns false for a port that is not its own. The display controller's
// banks are in board/display_controller_model.h.

// SMBus host at kSmbusBase.
bool SmbusRead8(ImageState& state, std::uint16_t port, std::uint8_t& value);
bool SmbusWrite8(ImageState& state, std::uint16_t port, std::uint8_t value);
void SmbusPowerOn(ImageState& state);

// PCI mechanism 1 and the bus-data query.
bool PciRead(ImageState& state, std::uint16_t port, int width, std::uint32_t& value);
bool PciWrite(ImageState& state, std::uint16_t port, int width, std::uint32_t value);
std::uint32_t PciBusData(ImageState& state, std::uint32_t bus, std::uint32_t slot, void* buffer, std::uint32_t offset,
                         std::uint32_t length);
PciFunctionState* FindPciFunction(PciState& pci, unsigned bus, unsigned device, unsigned function);
inline constexpr std::uint32_t kNoPciFunction = 0xFFFFFFFFu;
// Sets the address latch and finds the function it selects again; call after every change
// of config_address or of the functions.
void SetPciConfigAddress(PciState& pci, std::uint32_t address);
// The profile's device table, with power-on copies and write masks.
void BuildProfileTopology(PciState& pci, Profile profile);
// Default write mask for a configuration space read from elsewhere (a dump).
void DefaultWriteMask(const std::uint8_t (&config)[kPciConfigSize], std::uint8_t (&mask)[kPciConfigSize]);
// The graphics device that carries the aperture, and where the aperture is.
const PciFunctionState* GraphicsFunction(const ImageState& state);
std::uint64_t AperturePhysicalBase(const ImageState& state);
std::uint32_t ApertureSize(const ImageState& state);

}  // namespace dispkit::board
