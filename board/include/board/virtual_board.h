// The virtual board's public face: board directories, the port backend and the back door for vboard and tests.
// SPDX-License-Identifier: MIT
//
// A board is a directory with board.img (the hardware, memory-mapped and shared by
// every process on the board) and registry.reg. Programs reach the board only
// through kVirtualBoardBackend; vboard and tests also use BoardImage to look at and
// change the hardware directly, each call atomic with respect to the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/serial_bus_model.h"
#include "platform/backend.h"
#include "platform/unique_fd.h"

namespace dispkit::board {

enum class Profile { kFamily0, kFamily1 };

// "family0" / "family1"; ParseProfile returns false for any other name.
const char* ProfileName(Profile profile);
bool ParseProfile(const std::string& name, Profile& profile);

// $DISPKIT_BOARD, else ${XDG_STATE_HOME:-$HOME/.local/state}/dispkit/board.
std::string DefaultBoardDir();

// Creates `dir` (and its parents), a power-on board.img of `profile` and registry.reg.
// An existing image is refused unless `force`; without `force` an existing
// registry.reg is kept, with it the registry is recreated too.
bool InitBoard(const std::string& dir, Profile profile, bool force, std::string& error);

// Opens the board at `dir`, creating it with family0 when there is no image yet
// (`created` tells; the caller prints the line). A damaged or foreign image is refused.
bool EnsureBoard(const std::string& dir, bool& created, std::string& error);

// The line EnsureBoard's caller prints when it made the board, the same in every program:
// "PROGRAM: created a new board in DIR (profile family0)".
std::string BoardCreatedLine(const std::string& program, const std::string& dir);

// The backend of every program on the virtual board; setup opens config.board_dir.
extern const PortBackend kVirtualBoardBackend;

// For tests: EnsureBoard(dir) and install kVirtualBoardBackend on it.
bool UseVirtualBoard(const std::string& dir, std::string& error);

enum class Bank { kSr, kCr, kGr };
// "sr" / "cr" / "gr".
const char* BankName(Bank bank);
bool ParseBank(const std::string& name, Bank& bank);

// One PCI function of the board's topology.
struct PciFunctionInfo {
  unsigned bus = 0, device = 0, function = 0;
  std::uint8_t config[256] = {};
};

// One display driver escape as the driver saw it.
struct EscapeRecord {
  int code = 0;
  std::vector<std::uint32_t> request;  // the input as 32-bit words
  bool succeeded = false;
};

struct BoardSettings {
  std::uint32_t answer_word = 0;  // written by escape 1
  unsigned smbus_busy_reads = 0;  // status reads a started transaction stays busy
};

struct ImageState;  // the image's layout (board/board_state.h)

// The faults a board can be given, one table: those that take a value are set with
// "NAME VALUE" (and cleared with "NAME off"), the others with "NAME on|off".
struct FaultInfo {
  const char* name;
  bool takes_value;
  const char* help;
  // Switches the fault `name` (this entry's; call with the image locked); false with a
  // reason for a bad value.
  bool (*set)(ImageState& state, const std::string& name, bool on, unsigned value, std::string& error);
  // Its state as `vboard fault list` shows it after the name: "on", "off", "0x3b", "0x21 0x60".
  std::string (*describe)(const ImageState& state);
};
extern const FaultInfo kFaults[9];
const FaultInfo* FindFault(const std::string& name);

// An open board image. Every member takes the image's lock for its own duration only.
class BoardImage {
 public:
  BoardImage() = default;
  ~BoardImage();
  BoardImage(const BoardImage&) = delete;
  BoardImage& operator=(const BoardImage&) = delete;

  // Maps dir/board.img; refuses (false, one line naming the file) a missing,
  // truncated, damaged or other-version image.
  bool Open(const std::string& dir, std::string& error);
  void Close();
  bool IsOpen() const { return state_ != nullptr; }
  const std::string& Dir() const { return dir_; }
  const std::string& ImagePath() const { return path_; }

  // Power-on values again; profile, settings and PCI topology kept, faults cleared.
  void Reset();
  Profile GetProfile() const;

  // What a program does: port accesses, bus data, mapping and escapes.
  std::uint8_t In8(std::uint16_t port);
  void Out8(std::uint16_t port, std::uint8_t value);
  std::uint16_t In16(std::uint16_t port);
  void Out16(std::uint16_t port, std::uint16_t value);
  std::uint32_t In32(std::uint16_t port);
  void Out32(std::uint16_t port, std::uint32_t value);
  std::uint32_t BusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer, std::uint32_t offset,
                        std::uint32_t length);
  bool MapPhysical(void* dest, std::uint64_t physical, std::uint32_t size);
  int Escape(int code, int in_size, const void* in, int out_size, void* out);

  // Back door: display controller banks (index ports untouched).
  std::uint8_t GetBankRegister(Bank bank, std::uint8_t index);
  void SetBankRegister(Bank bank, std::uint8_t index, std::uint8_t value);
  void GetBank(Bank bank, std::uint8_t (&registers)[256]);

  // SMBus device registers (7-bit address 0x20, 0x21; 0x60 is the block device).
  bool GetSmbusRegister(unsigned address, unsigned reg, std::uint8_t& value, std::string& error);
  bool SetSmbusRegister(unsigned address, unsigned reg, std::uint8_t value, std::string& error);
  std::vector<std::uint8_t> SmbusLastBlock();
  // How many bytes of the block device's buffer its last block holds (0-32).
  bool SetSmbusLastBlockLength(unsigned length, std::string& error);
  // Whether a transaction to the 7-bit `address` would be answered now: the host present,
  // a device there and no fault taking it away. What a scan of the bus sees.
  bool SmbusDeviceAnswers(unsigned address);

  // The graphics device's MMIO aperture: 32-bit words at 4-aligned offsets.
  std::uint64_t MmioBase();
  std::uint32_t MmioSize();
  bool GetMmio(std::uint32_t offset, std::uint32_t& value, std::string& error);
  bool SetMmio(std::uint32_t offset, std::uint32_t value, std::string& error);
  // `count` dwords from `offset` with one check of the range: a whole aperture at a time.
  bool GetMmioWords(std::uint32_t offset, std::uint32_t* values, std::uint32_t count, std::string& error);
  // Writes those of the `count` dwords from `offset` that differ from the aperture's.
  bool SetMmioWords(std::uint32_t offset, const std::uint32_t* values, std::uint32_t count, std::string& error);

  // PCI topology.
  std::vector<PciFunctionInfo> PciFunctions();
  // Replaces the whole topology (at most 256 functions, no two at one address); the
  // given contents become the power-on values, identity and class words read-only.
  bool SetPciFunctions(const std::vector<PciFunctionInfo>& functions, std::string& error);
  // Puts `config` into the configuration space of a function the board has, as it stands
  // (write masks and power-on values untouched): what a snapshot holds.
  bool SetPciConfig(unsigned bus, unsigned device, unsigned function, const std::uint8_t (&config)[256],
                    std::string& error);

  // Faults: the board's own and the serial bus's (passed to SerialBusSetFault).
  // `value` is used by faults that take one (smbus-device-absent ADDR, tvout-version).
  bool SetFault(const std::string& name, bool on, unsigned value, std::string& error);
  // Lines "NAME on|off" / "NAME VALUE|off", the serial bus's, then the board's.
  std::string DescribeFaults();

  BoardSettings GetSettings();
  void SetAnswerWord(std::uint32_t value);
  void SetSmbusBusyReads(unsigned reads);

  // Oldest first, at most kEscapeHistory (8).
  std::vector<EscapeRecord> LastEscapes();

  // Runs `action` on the serial bus state with the image locked.
  template <typename Action>
  auto WithSerialBus(Action action) {
    Lock();
    struct Unlocker {
      BoardImage* image;
      ~Unlocker() { image->Unlock(); }
    } unlocker{this};
    return action(SerialBus());
  }

  // The lock, for callers that need several steps to be atomic (tests).
  void Lock();
  void Unlock();

  // The mapped image (null when closed), for the board's own models.
  ImageState* State() const { return state_; }

 private:
  SerialBusState& SerialBus();
  std::uint32_t* MmioWord(std::uint32_t offset) const;

  ImageState* state_ = nullptr;
  std::size_t mapped_size_ = 0;
  UniqueFd fd_;
  std::string dir_, path_;
};

// The image that kVirtualBoardBackend serves (null when none is set up).
BoardImage* BackendImage();

}  // namespace dispkit::board
