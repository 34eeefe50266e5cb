// The board's registers as the register view's grids, read and written through the image's back door.
// SPDX-License-Identifier: MIT
//
// A register is read as vboard get and dump read it and written as vboard set writes it; the
// SMBus host's ports are read as a program reads them, so those whose read changes the host
// are left out, and so is CR A0.
#include "board/board_view.h"

#include <cstdio>

#include "board/board_registers.h"
#include "board/board_snapshot.h"
#include "board/serial_bus_model.h"
#include "board/serial_targets.h"
#include "regview/register_view.h"

namespace dispkit::board {
namespace {

using view::kNoValue;
using view::RegisterGrid;

constexpr const char* kGroups = "sr, cr, gr, smbus, i2c or pci";

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

class BoardSource : public view::RegisterSource {
 public:
  enum class Kind { kBank, kSmbusHost, kSmbusDevice, kSerial, kPci };
  struct Entry {
    Kind kind = Kind::kBank;
    Bank bank = Bank::kSr;
    unsigned address = 0;  // SMBus device; PCI bus << 8 | device << 3 | function
    SerialDevice device = SerialDevice::kTvOut;
    RegisterGrid grid;
  };

  explicit BoardSource(BoardImage& image) : image_(image) {}

  static Entry Made(Kind kind) {
    Entry entry;
    entry.kind = kind;
    return entry;
  }

  void AddBank(Bank bank) {
    Entry entry = Made(Kind::kBank);
    entry.bank = bank;
    const char* ports[] = {"0x3C4/0x3C5", "0x3D4/0x3D5", "0x3CE/0x3CF"};
    entry.grid.tab = "Display controller";
    std::string name = BankName(bank);
    for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
    entry.grid.title = name + "  " + ports[static_cast<int>(bank)];
    if (bank == Bank::kCr) {
      entry.grid.unpolled.resize(256);
      entry.grid.unpolled[kCrSerialBus] = view::kSerialLinesUnpolled;
    }
    entries_.push_back(std::move(entry));
  }

  void AddSmbus() {
    Entry host = Made(Kind::kSmbusHost);
    host.grid = {"SMBus", "host  0x5000-0x5007", kSmbusPortCount, kSmbusBase, {}, true, {}};
    host.grid.unpolled.resize(kSmbusPortCount);
    host.grid.unpolled[kSmbusStatus] = view::kSmbusStatusUnpolled;
    host.grid.unpolled[kSmbusControl] = view::kSmbusControlUnpolled;
    host.grid.unpolled[kSmbusBlockData] = view::kSmbusBlockUnpolled;
    host.grid.unpolled[1] = "no register at 0x5001";
    entries_.push_back(std::move(host));
    for (const unsigned address : {unsigned{kSmbusRegisterFile0}, unsigned{kSmbusRegisterFile1}}) {
      Entry device = Made(Kind::kSmbusDevice);
      device.address = address;
      device.grid = {"SMBus", "device 0x" + Hex(address, 2) + "  register file", 256, 0, {}, true, {}};
      entries_.push_back(std::move(device));
    }
    Entry block = Made(Kind::kSmbusDevice);
    block.address = kSmbusBlockDevice;
    block.grid = {"SMBus", "device 0x60  last block", kSmbusBlockSize, 0, {}, true, {}};
    entries_.push_back(std::move(block));
  }

  void AddSerial() {
    for (const SerialTargetInfo& target : kSerialTargets) {
      Entry entry = Made(Kind::kSerial);
      entry.device = target.device;
      entry.grid = {"Serial bus",
                    std::string(target.name) + "  0x" + Hex(target.address, 2),
                    target.register_count,
                    0,
                    {},
                    true,
                    {}};
      for (unsigned reg = 0; reg < target.register_count; ++reg) {
        if (!SerialTargetWritable(static_cast<std::uint8_t>(target.device), reg)) entry.grid.read_only.push_back(reg);
      }
      entries_.push_back(std::move(entry));
    }
  }

  void AddPci() {
    for (const PciFunctionInfo& function : image_.PciFunctions()) {
      Entry entry = Made(Kind::kPci);
      entry.address = function.bus << 8 | function.device << 3 | function.function;
      entry.grid = {"PCI", PciName(entry.address) + "  configuration space", 256, 0, {}, false, {}};
      entries_.push_back(std::move(entry));
    }
  }

  std::vector<RegisterGrid> Grids() override {
    std::vector<RegisterGrid> grids;
    for (const Entry& entry : entries_) grids.push_back(entry.grid);
    return grids;
  }

  bool Read(std::size_t grid, std::vector<int>& values, std::string& /*error*/) override {
    const Entry& entry = entries_[grid];
    values.assign(entry.grid.count, kNoValue);
    std::string ignored;
    switch (entry.kind) {
      case Kind::kBank:
        for (unsigned reg = 0; reg < 256; ++reg) {
          if (entry.grid.Unpolled(reg).empty())
            values[reg] = image_.GetBankRegister(entry.bank, static_cast<std::uint8_t>(reg));
        }
        break;
      case Kind::kSmbusHost:
        for (unsigned reg = 0; reg < kSmbusPortCount; ++reg) {
          if (entry.grid.Unpolled(reg).empty()) values[reg] = image_.In8(static_cast<std::uint16_t>(kSmbusBase + reg));
        }
        break;
      case Kind::kSmbusDevice:
        for (unsigned reg = 0; reg < entry.grid.count; ++reg) {
          std::uint8_t value = 0;
          if (image_.GetSmbusRegister(entry.address, reg, value, ignored)) values[reg] = value;
        }
        break;
      case Kind::kSerial:
        image_.WithSerialBus([&](SerialBusState& bus) {
          for (unsigned reg = 0; reg < entry.grid.count; ++reg) {
            std::uint8_t value = 0;
            if (SerialBusGet(bus, entry.device, reg, value, ignored)) values[reg] = value;
          }
          return true;
        });
        break;
      case Kind::kPci:
        // A function that a pci load took away reads as nothing.
        for (const PciFunctionInfo& function : image_.PciFunctions()) {
          if ((function.bus << 8 | function.device << 3 | function.function) != entry.address) continue;
          for (unsigned reg = 0; reg < 256; ++reg) values[reg] = function.config[reg];
        }
        break;
    }
    return true;
  }

  bool Write(std::size_t grid, unsigned reg, std::uint8_t value, std::string& error) override {
    const Entry& entry = entries_[grid];
    switch (entry.kind) {
      case Kind::kBank: image_.SetBankRegister(entry.bank, static_cast<std::uint8_t>(reg), value); return true;
      case Kind::kSmbusHost: image_.Out8(static_cast<std::uint16_t>(kSmbusBase + reg), value); return true;
      case Kind::kSmbusDevice: return image_.SetSmbusRegister(entry.address, reg, value, error);
      case Kind::kSerial:
        return image_.WithSerialBus(
            [&](SerialBusState& bus) { return SerialBusSet(bus, entry.device, reg, value, error); });
      case Kind::kPci: error = "the view does not write configuration space"; return false;
    }
    return false;
  }

  std::string Key(std::size_t grid, unsigned reg) override {
    const Entry& entry = entries_[grid];
    switch (entry.kind) {
      case Kind::kBank: return BankRegisterKey(entry.bank, reg);
      case Kind::kSmbusHost: return "port:" + Hex(kSmbusBase + reg, 4);
      case Kind::kSmbusDevice: return SmbusRegisterKey(entry.address, reg);
      case Kind::kSerial: return SerialRegisterKey(entry.device, reg);
      case Kind::kPci: return "pci:" + PciName(entry.address) + ":" + Hex(reg, 2);
    }
    return "";
  }

 private:
  static std::string PciName(unsigned address) {
    return Hex(address >> 8, 2) + ":" + Hex(address >> 3 & 0x1F, 2) + "." + std::to_string(address & 7);
  }

  BoardImage& image_;
  std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<view::RegisterSource> MakeBoardViewSource(BoardImage& image, const std::vector<std::string>& words,
                                                          std::string& error) {
  auto source = std::make_unique<BoardSource>(image);
  const std::vector<std::string> all = {"sr", "cr", "gr", "smbus", "i2c", "pci"};
  for (const std::string& word : words) {
    bool known = false;
    for (const std::string& group : all) known = known || word == group;
    if (!known) {
      error = "view: \"" + word + "\" names no group of registers (" + kGroups + ")";
      return nullptr;
    }
  }
  const auto wanted = [&](const std::string& group) {
    if (words.empty()) return true;
    for (const std::string& word : words) {
      if (word == group) return true;
    }
    return false;
  };
  for (const Bank bank : {Bank::kSr, Bank::kCr, Bank::kGr}) {
    if (wanted(BankName(bank))) source->AddBank(bank);
  }
  if (wanted("smbus")) source->AddSmbus();
  if (wanted("i2c")) source->AddSerial();
  if (wanted("pci")) source->AddPci();
  return source;
}

int RunBoardView(BoardImage& image, const std::vector<std::string>& words, unsigned interval_ms, const std::string& png,
                 std::string& error) {
  const std::unique_ptr<view::RegisterSource> source = MakeBoardViewSource(image, words, error);
  if (!source) return 2;
  view::ViewOptions options;
  options.program = "vboard";
  options.title = "board " + image.Dir();
  options.interval_ms = interval_ms;
  options.png = png;
  return view::RunRegisterView(*source, options, error) == 0 ? 0 : 1;
}

}  // namespace dispkit::board
