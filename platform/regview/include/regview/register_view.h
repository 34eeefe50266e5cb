// The register view's interface: what a program hands the view plugin, and the call that loads and runs it.
// SPDX-License-Identifier: MIT
//
// Only this header and the loader are linked into a program; the window itself, and Qt with
// it, is in libdispkit_view.so, loaded at the moment a view opens. The plugin uses nothing of
// the program but the source's virtual members, so any program can open a view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dispkit::view {

// One grid of the view: a bank, a device's registers, a block of ports, a PCI function.
struct RegisterGrid {
  std::string tab;    // the tab it is shown under ("Display controller")
  std::string title;  // over the grid ("CR  0x3D4/0x3D5")
  unsigned count = 256;
  unsigned first = 0;  // the number the first register bears (0x5000 for the SMBus host's ports)
  // Why a register is not read ("" or missing: it is); such a register shows "??" and the
  // reason when it is selected.
  std::vector<std::string> unpolled;
  bool writable = true;
  std::vector<unsigned> read_only;  // registers of a writable grid that take no write

  const std::string& Unpolled(unsigned reg) const {
    static const std::string none;
    return reg < unpolled.size() ? unpolled[reg] : none;
  }
};

// A value of Read that is no value: the register is not polled or could not be read.
inline constexpr int kNoValue = -1;

// Why the board's registers with side effects on read are left alone, as a selected one says.
inline constexpr const char* kSerialLinesUnpolled =
    "CR A0 is the serial bus's lines: a read samples them in the middle of a program's transfer";
inline constexpr const char* kSmbusStatusUnpolled = "a status read counts down a started transaction's busy reads";
inline constexpr const char* kSmbusControlUnpolled = "a read of the control register resets the block data index";
inline constexpr const char* kSmbusBlockUnpolled = "each block data read moves the block index on";

// Where the registers come from: the board itself, or an agent.
class RegisterSource {
 public:
  virtual ~RegisterSource() = default;
  virtual std::vector<RegisterGrid> Grids() = 0;
  // The values of grid `grid` (count entries, kNoValue for one not read). False with one
  // line in `error` when the source is lost: the view stops refreshing and marks what it
  // shows as stale.
  virtual bool Read(std::size_t grid, std::vector<int>& values, std::string& error) = 0;
  // Writes one register; false with one line in `error` (the value was refused, or the
  // source is lost: Read says which).
  virtual bool Write(std::size_t grid, unsigned reg, std::uint8_t value, std::string& error) = 0;
  // The name a change is logged under, as vboard watch prints it ("CR40", "smbus:21:10").
  virtual std::string Key(std::size_t grid, unsigned reg) = 0;
};

struct ViewOptions {
  std::string program;         // "vboard": the window title's first word and the lines' prefix
  std::string title;           // what the view shows ("board /tmp/b", "agent 127.0.0.1:40312")
  unsigned interval_ms = 100;  // between two refreshes
  std::string png;             // render once, offscreen, to this PNG file and return
};

// The plugin's entry point, DispkitRunRegisterView: runs the view until its window is
// closed (or writes the PNG). 0 done; otherwise 1 with one line in `error`.
using RunViewEntry = int (*)(RegisterSource* source, const ViewOptions* options, std::string* error);

// The plugin's DispkitCheckRegisterView: whether RunViewEntry could open its window now (a
// display a user can see, or a PNG to draw); 0, or 1 with the line in `error`.
using CheckViewEntry = int (*)(const ViewOptions* options, std::string* error);

// Loads the plugin and asks whether the view can open, before a program waits for what it
// would show (an agent): 0, or 1 with one line in `error`.
int CheckRegisterView(const ViewOptions& options, std::string& error);

// Loads libdispkit_view.so ($DISPKIT_LIBDIR, else beside the program: ../lib, ../lib/dispkit)
// and runs the view; 1 with one line in `error` when it cannot load or the view fails.
int RunRegisterView(RegisterSource& source, const ViewOptions& options, std::string& error);

}  // namespace dispkit::view
