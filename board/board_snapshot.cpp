// Board snapshots: the registers of every device as "KEY VALUE" lines, their check and restore.
// SPDX-License-Identifier: MIT
#include "board/board_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <memory_resource>
#include <unordered_set>
#include <utility>

#include "board/board_registers.h"
#include "board/serial_targets.h"
#include "platform/number_text.h"

namespace dispkit::board {
namespace {

// Format 2 ends with "end COUNT": without it a file cut at a line's end reads as whole, and
// one cut inside its last value ("mmio:00000100 0xcafe") as another value.
constexpr const char* kFormatLine = "snapshot 2";
constexpr const char* kEarlierFormatLine = "snapshot 1";
constexpr const char* kEndKey = "end";
constexpr const char* kOtherTopology = "a snapshot of another PCI topology (vboard pci load the board's dump first)";
constexpr unsigned kSmbusFileAddresses[] = {kSmbusRegisterFile0, kSmbusRegisterFile1};
// Room for every entry but the aperture's (about 1900 on either profile) and a few dwords.
constexpr std::size_t kRegisterEntriesReserved = 2048;
// At most this many entries are made room for ahead of reading a file: a larger file grows its list as read.
constexpr std::size_t kParsedEntriesReserved = 1 << 14;

// `value` as printf's "%0*x" (or "%0*X") writes it: at least `width` digits, zero-filled.
void AppendHex(std::string& text, std::uint32_t value, int width, bool upper = false) {
  char digits[16];
  text.append(digits, WriteHex(digits, value, width, upper));
}

std::string Hex8(unsigned value) {
  std::string text = "0x";
  AppendHex(text, value & 0xFF, 2);
  return text;
}

std::string Hex32(std::uint32_t value) {
  std::string text = "0x";
  AppendHex(text, value, 8);
  return text;
}

std::string SmbusKey(unsigned address, const std::string& what) {
  std::string text = "smbus:";
  AppendHex(text, address, 2);
  text += ':';
  return text + what;
}

std::string ByteText(unsigned value) {
  std::string text;
  AppendHex(text, value, 2);
  return text;
}

// "pci:BB:DD.F:", which each key of the function's configuration space starts with.
std::string PciPrefix(const PciFunctionInfo& function) {
  char text[32];
  std::snprintf(text, sizeof text, "pci:%02x:%02x.%x:", function.bus, function.device, function.function);
  return text;
}

// A configuration space dword, least significant byte first as PCI stores it.
std::uint32_t ConfigDword(const std::uint8_t* bytes) {
  return bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8 | static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool IsMmioKey(std::string_view key) { return key.starts_with("mmio:"); }

// A short prefix of a word of the file, for refusals.
std::string Shown(std::string_view word) {
  return word.size() <= 40 ? std::string(word) : std::string(word.substr(0, 40)) + "...";
}

// The values a restore writes, all read from the file before anything is written.
struct RestorePlan {
  std::uint32_t answer_word = 0, smbus_busy_reads = 0;
  struct Fault {
    std::string name;
    bool on = false;
    std::vector<unsigned> values;  // tvout-version's byte; smbus-device-absent's addresses
  };
  std::vector<Fault> faults;
  std::uint8_t banks[3][256] = {};
  std::uint8_t smbus_files[2][256] = {};
  std::uint8_t smbus_block[kSmbusBlockSize] = {};
  unsigned smbus_block_length = 0;
  std::uint8_t serial[kSerialDeviceCount][128] = {};
  std::vector<PciFunctionInfo> pci;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> mmio;  // dword offset and value, as given
};

// The aperture is gone through a page of dwords at a time.
constexpr std::uint32_t kMmioWordsAtOnce = 1024;

// Every entry but the MMIO aperture's, which restore checks apart.
void AddRegisters(BoardImage& image, Snapshot& snapshot);

// The entries of a list by their keys, each held as its place in the list: the list may
// still grow while it is indexed, so no view of a key is kept. The first of equal keys counts.
class KeyIndex {
 public:
  static constexpr std::size_t kNone = ~std::size_t{0};

  KeyIndex(const Snapshot& entries, std::size_t expected)
      : places_(expected, PlaceHash{&entries}, PlaceEqual{&entries}, &nodes_) {}

  // The place of the entry whose key is `key`, or kNone.
  std::size_t Find(std::string_view key) const {
    const auto found = places_.find(key);
    return found == places_.end() ? kNone : *found;
  }
  // Indexes the entry at `place`; gives back the place of an entry with its key already
  // indexed (which is kept), or kNone.
  std::size_t Add(std::size_t place) {
    const auto [at, added] = places_.insert(place);
    return added ? kNone : *at;
  }

 private:
  // A place hashes and compares as its entry's key, and a key alone finds its place.
  struct PlaceHash {
    using is_transparent = void;
    const Snapshot* entries;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    std::size_t operator()(std::size_t place) const { return (*this)(std::string_view((*entries)[place].key)); }
  };
  struct PlaceEqual {
    using is_transparent = void;
    const Snapshot* entries;
    std::string_view Key(std::string_view key) const { return key; }
    std::string_view Key(std::size_t place) const { return (*entries)[place].key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return Key(a) == Key(b);
    }
  };
  // A board's two thousand keys come and go with the index: their nodes are taken from a few
  // large blocks rather than allocated one by one.
  std::pmr::monotonic_buffer_resource nodes_;
  std::pmr::unordered_set<std::size_t, PlaceHash, PlaceEqual> places_;
};

}  // namespace

std::string BankRegisterKey(Bank bank, unsigned index) {
  std::string text = bank == Bank::kSr ? "SR" : bank == Bank::kCr ? "CR" : "GR";
  AppendHex(text, index, 2, true);
  return text;
}

std::string SmbusRegisterKey(unsigned address, unsigned reg) { return SmbusKey(address, ByteText(reg)); }

std::string SerialRegisterKey(SerialDevice device, unsigned reg) {
  return std::string(SerialDeviceName(device)) + ":" + ByteText(reg);
}

std::string MmioKey(std::uint32_t offset) {
  std::string text = "mmio:";
  AppendHex(text, offset, 8);
  return text;
}

namespace {

void AddRegisters(BoardImage& image, Snapshot& snapshot) {
  const auto add = [&](std::string key, std::string value) { snapshot.push_back({std::move(key), std::move(value)}); };
  add("profile", ProfileName(image.GetProfile()));
  const BoardSettings settings = image.GetSettings();
  add("setting:answer-word", Hex32(settings.answer_word));
  add("setting:smbus-busy-reads", std::to_string(settings.smbus_busy_reads));
  std::istringstream faults(image.DescribeFaults());
  for (std::string line; std::getline(faults, line);) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) add("fault:" + line.substr(0, space), line.substr(space + 1));
  }
  for (Bank bank : {Bank::kSr, Bank::kCr, Bank::kGr}) {
    std::uint8_t registers[256];
    image.GetBank(bank, registers);
    for (unsigned index = 0; index < 256; ++index) add(BankRegisterKey(bank, index), Hex8(registers[index]));
  }
  std::string ignored;
  for (unsigned address : kSmbusFileAddresses) {
    for (unsigned reg = 0; reg < 256; ++reg) {
      std::uint8_t value = 0;
      image.GetSmbusRegister(address, reg, value, ignored);
      add(SmbusKey(address, ByteText(reg)), Hex8(value));
    }
  }
  for (unsigned index = 0; index < kSmbusBlockSize; ++index) {
    std::uint8_t value = 0;
    image.GetSmbusRegister(kSmbusBlockDevice, index, value, ignored);
    add(SmbusKey(kSmbusBlockDevice, ByteText(index)), Hex8(value));
  }
  add(SmbusKey(kSmbusBlockDevice, "length"), std::to_string(image.SmbusLastBlock().size()));
  image.WithSerialBus([&](SerialBusState& bus) {
    for (int device = 0; device < kSerialDeviceCount; ++device) {
      const unsigned count = device == 0 ? kTvOutRegisterCount : kQe4470RegisterCount;
      const auto which = static_cast<SerialDevice>(device);
      for (unsigned reg = 0; reg < count; ++reg) {
        std::uint8_t value = 0;
        SerialBusGet(bus, which, reg, value, ignored);
        add(SerialRegisterKey(which, reg), Hex8(value));
      }
    }
    return true;
  });
  for (const PciFunctionInfo& function : image.PciFunctions()) {
    const std::string prefix = PciPrefix(function);
    for (unsigned offset = 0; offset < kPciConfigSize; offset += 4) {
      add(prefix + ByteText(offset), Hex32(ConfigDword(function.config + offset)));
    }
  }
}

}  // namespace

Snapshot TakeSnapshot(BoardImage& image) {
  Snapshot snapshot;
  snapshot.reserve(kRegisterEntriesReserved);
  AddRegisters(image, snapshot);
  // Only the dwords that are not zero are entries.
  const std::uint32_t words = image.MmioSize() / 4;
  std::uint32_t page[kMmioWordsAtOnce];
  std::string ignored;
  for (std::uint32_t first = 0; first < words; first += kMmioWordsAtOnce) {
    const std::uint32_t count = std::min(kMmioWordsAtOnce, words - first);
    image.GetMmioWords(4 * first, page, count, ignored);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (page[i] != 0) snapshot.push_back({MmioKey(4 * (first + i)), Hex32(page[i])});
    }
  }
  return snapshot;
}

std::string FormatSnapshot(const Snapshot& snapshot) {
  std::string text =
      "# dispkit board snapshot: one register a line. vboard restore FILE puts it back,\n"
      "# vboard diff FILE compares it with the board.\n";
  text += kFormatLine;
  text += '\n';
  for (const SnapshotEntry& entry : snapshot) text += entry.key + " " + entry.value + "\n";
  text += std::string(kEndKey) + " " + std::to_string(snapshot.size()) + "\n";
  return text;
}

bool ParseSnapshot(const std::string& text, const std::string& name, Snapshot& snapshot, std::string& error) {
  snapshot.clear();
  // Lines are read as views into `text`, copied only into their entries. A board's entry
  // takes ten bytes at least ("CR40 0x00\n"): room for a whole snapshot's at once.
  const std::size_t entries = std::min(text.size() / 10 + 1, kParsedEntriesReserved);
  snapshot.reserve(entries);
  KeyIndex seen(snapshot, entries);
  bool format_seen = false;
  unsigned number = 0, end_line = 0;
  const auto fail = [&](const std::string& reason) {
    error = name + ":" + std::to_string(number) + ": " + reason;
    snapshot.clear();
    return false;
  };
  for (std::size_t at = 0; at < text.size();) {
    // A line to its '\n' or the end of the text, as getline reads it.
    const std::size_t newline = text.find('\n', at);
    std::string_view line(text.data() + at, (newline == std::string::npos ? text.size() : newline) - at);
    at = newline == std::string::npos ? text.size() : newline + 1;
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::size_t value_at = space == std::string::npos ? line.size() : line.find_first_not_of(' ', space);
    const std::string_view value = line.substr(value_at);
    if (!format_seen) {
      if (key != "snapshot") {
        error = name + ": not a board snapshot (vboard snapshot FILE writes one)";
        return false;
      }
      if (line == kEarlierFormatLine) {
        return fail(
            "a snapshot of an earlier vboard (format 1), which has no end line to show it is whole; take "
            "a new one with vboard snapshot FILE");
      }
      if (line != kFormatLine) return fail("snapshot format \"" + Shown(value) + "\"; this vboard reads format 2");
      format_seen = true;
      continue;
    }
    if (end_line != 0) {
      return fail("\"" + Shown(line) + "\" after the end line (line " + std::to_string(end_line) +
                  "): two snapshots run together?");
    }
    for (const char c : key) {
      if (c <= ' ' || c > '~') return fail("not a snapshot line (KEY VALUE): \"" + Shown(line) + "\"");
    }
    if (key == kEndKey) {
      const bool digits =
          !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return fail("the end line \"" + Shown(line) + "\" is not \"end\" and a count of entries");
      if (std::stoul(std::string(value)) != snapshot.size()) {
        return fail("the end line counts " + std::string(value) + " entries, but " + std::to_string(snapshot.size()) +
                    " stand before it (the count cut, or a line lost or added; after an edit by hand, make it end " +
                    std::to_string(snapshot.size()) + ")");
      }
      end_line = number;
      continue;
    }
    if (value.empty()) return fail(Shown(key) + " has no value");
    snapshot.push_back({std::string(key), std::string(value), number});
    if (const std::size_t first = seen.Add(snapshot.size() - 1); first != KeyIndex::kNone) {
      return fail(Shown(key) + " is given twice (first on line " + std::to_string(snapshot[first].line) + ")");
    }
  }
  if (!format_seen) {
    error = name + ": not a board snapshot (vboard snapshot FILE writes one)";
    return false;
  }
  if (end_line == 0) {
    return fail("cut short: no end line (\"end COUNT\", the last line of a whole snapshot)");
  }
  return true;
}

bool RestoreSnapshot(BoardImage& image, const Snapshot& snapshot, const std::string& name, std::string& error) {
  // The board's entries less the aperture's, whose dwords are checked by their offset.
  Snapshot current;
  current.reserve(kRegisterEntriesReserved);
  AddRegisters(image, current);
  KeyIndex position(current, current.size());
  for (std::size_t i = 0; i < current.size(); ++i) position.Add(i);
  const auto fail = [&](const SnapshotEntry& entry, const std::string& reason) {
    error = name + ":" + std::to_string(entry.line) + ": " + reason;
    return false;
  };
  const auto number = [&](const SnapshotEntry& entry, const std::string& text, unsigned long long max,
                          unsigned long long& value) {
    const NumberStatus status = ParseCNumber(text, max, value);
    if (status == NumberStatus::kOk) return true;
    error = name + ":" + std::to_string(entry.line) + ": " + DescribeNumberRefusal(status, entry.key, Shown(text), max);
    return false;
  };

  RestorePlan plan;
  plan.pci = image.PciFunctions();
  std::vector<std::string> pci_prefixes;  // of each function in plan.pci
  for (const PciFunctionInfo& function : plan.pci) pci_prefixes.push_back(PciPrefix(function));
  const std::uint32_t mmio_size = image.MmioSize();
  std::vector<bool> given(current.size(), false);
  for (const SnapshotEntry& entry : snapshot) {
    const std::string& key = entry.key;
    unsigned long long value = 0;
    if (IsMmioKey(key)) {
      unsigned long long offset = 0;
      if (ParseCNumber("0x" + key.substr(5), 0xFFFFFFFF, offset) != NumberStatus::kOk || key.size() != 13 ||
          offset % 4 != 0 || offset + 4 > mmio_size) {
        return fail(entry, Shown(key) + " is no dword of this board's MMIO aperture (" +
                               std::to_string(mmio_size / 1024) + " KiB)");
      }
      if (!number(entry, entry.value, 0xFFFFFFFF, value)) return false;
      plan.mmio.emplace_back(static_cast<std::uint32_t>(offset / 4), static_cast<std::uint32_t>(value));
      continue;
    }
    const std::size_t found = position.Find(key);
    if (found == KeyIndex::kNone) {
      if (key.rfind("pci:", 0) == 0) {
        return fail(entry, "the board has no PCI function " + Shown(key.substr(4, 7)) + ": " + kOtherTopology);
      }
      return fail(entry, "unknown entry " + Shown(key) + " (not a snapshot of this kind of board)");
    }
    given[found] = true;
    if (key == "profile") {
      if (entry.value != current[found].value) {
        return fail(entry, "a snapshot of a " + Shown(entry.value) + " board; this board is " + current[found].value +
                               " (vboard init --force --profile " + Shown(entry.value) + " first)");
      }
    } else if (key.rfind("setting:", 0) == 0) {
      if (!number(entry, entry.value, 0xFFFFFFFF, value)) return false;
      (key == "setting:answer-word" ? plan.answer_word : plan.smbus_busy_reads) = static_cast<std::uint32_t>(value);
    } else if (key.rfind("fault:", 0) == 0) {
      RestorePlan::Fault fault{key.substr(6), entry.value != "off", {}};
      const FaultInfo* info = FindFault(fault.name);
      if (info && !info->takes_value && entry.value != "on" && entry.value != "off") {
        return fail(entry, key + " is on or off, not \"" + Shown(entry.value) + "\"");
      }
      if (info && info->takes_value && fault.on) {
        std::istringstream words(entry.value);
        const unsigned long long max = fault.name == "smbus-device-absent" ? 0x7F : 0xFF;
        for (std::string word; words >> word;) {
          if (!number(entry, word, max, value)) return false;
          fault.values.push_back(static_cast<unsigned>(value));
        }
      }
      plan.faults.push_back(std::move(fault));
    } else if (key.rfind("pci:", 0) == 0) {
      if (!number(entry, entry.value, 0xFFFFFFFF, value)) return false;
      // "pci:BB:DD.F:OO": the function is the board's (the key was found), the offset its last two digits.
      const unsigned offset = static_cast<unsigned>(std::stoul(key.substr(key.size() - 2), nullptr, 16));
      for (std::size_t f = 0; f < plan.pci.size(); ++f) {
        // The key is one of the board's: its function's prefix, then the offset's two digits.
        if (!key.starts_with(pci_prefixes[f])) continue;
        std::uint8_t* word = plan.pci[f].config + offset;
        // The identity word says which device a function is, and the profile finds the aperture
        // by it: another word is another board, not a register to write.
        const std::uint32_t identity = ConfigDword(word);
        if (offset == kPciVendorId && value != identity) {
          return fail(entry, "function " + key.substr(4, 7) + " is " + Hex32(identity) + " on this board, " +
                                 Shown(entry.value) + " in the snapshot: " + kOtherTopology);
        }
        for (unsigned i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    } else if (key == SmbusKey(kSmbusBlockDevice, "length")) {
      if (!number(entry, entry.value, kSmbusBlockSize, value)) return false;
      plan.smbus_block_length = static_cast<unsigned>(value);
    } else {
      // A byte register: a bank's, an SMBus device's or an encoder's.
      if (!number(entry, entry.value, 0xFF, value)) return false;
      const auto byte = static_cast<std::uint8_t>(value);
      const unsigned index = static_cast<unsigned>(std::stoul(key.substr(key.size() - 2), nullptr, 16));
      if (key.size() == 4) {
        plan.banks[key[0] == 'S' ? 0 : key[0] == 'C' ? 1 : 2][index] = byte;
      } else if (key.rfind("smbus:", 0) == 0) {
        const unsigned address = static_cast<unsigned>(std::stoul(key.substr(6, 2), nullptr, 16));
        if (address == kSmbusBlockDevice) {
          plan.smbus_block[index] = byte;
        } else {
          plan.smbus_files[address == kSmbusRegisterFile0 ? 0 : 1][index] = byte;
        }
      } else {
        plan.serial[key.rfind("tvout:", 0) == 0 ? 0 : 1][index] = byte;
      }
    }
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (!given[i]) {
      error = name + ": " + current[i].key + " is missing (a snapshot of another board, or a line deleted)";
      return false;
    }
  }

  // Everything is read and checked: write it. The back door refuses nothing checked above.
  std::string ignored;
  image.SetAnswerWord(plan.answer_word);
  image.SetSmbusBusyReads(plan.smbus_busy_reads);
  for (const RestorePlan::Fault& fault : plan.faults) {
    image.SetFault(fault.name, false, 0, ignored);
    if (!fault.on) continue;
    if (fault.values.empty()) image.SetFault(fault.name, true, 0, ignored);
    for (unsigned value : fault.values) image.SetFault(fault.name, true, value, ignored);
  }
  const Bank banks[3] = {Bank::kSr, Bank::kCr, Bank::kGr};
  for (int bank = 0; bank < 3; ++bank) {
    for (unsigned index = 0; index < 256; ++index) {
      image.SetBankRegister(banks[bank], static_cast<std::uint8_t>(index), plan.banks[bank][index]);
    }
  }
  for (int file = 0; file < 2; ++file) {
    for (unsigned reg = 0; reg < 256; ++reg) {
      image.SetSmbusRegister(kSmbusFileAddresses[file], reg, plan.smbus_files[file][reg], ignored);
    }
  }
  for (unsigned index = 0; index < kSmbusBlockSize; ++index) {
    image.SetSmbusRegister(kSmbusBlockDevice, index, plan.smbus_block[index], ignored);
  }
  image.SetSmbusLastBlockLength(plan.smbus_block_length, ignored);
  image.WithSerialBus([&](SerialBusState& bus) {
    for (int device = 0; device < kSerialDeviceCount; ++device) {
      const unsigned count = device == 0 ? kTvOutRegisterCount : kQe4470RegisterCount;
      for (unsigned reg = 0; reg < count; ++reg) {
        // The version register is read-only: its value comes back with the fault tvout-version.
        if (SerialTargetWritable(static_cast<std::uint8_t>(device), reg)) {
          SerialBusSet(bus, static_cast<SerialDevice>(device), reg, plan.serial[device][reg], ignored);
        }
      }
    }
    return true;
  });
  for (const PciFunctionInfo& function : plan.pci) {
    image.SetPciConfig(function.bus, function.device, function.function, function.config, ignored);
  }
  // Every dword the snapshot leaves out is zero; of one given twice, the last counts.
  std::stable_sort(plan.mmio.begin(), plan.mmio.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto given_word = plan.mmio.begin();
  const std::uint32_t words = mmio_size / 4;
  std::uint32_t page[kMmioWordsAtOnce];
  for (std::uint32_t first = 0; first < words; first += kMmioWordsAtOnce) {
    const std::uint32_t count = std::min(kMmioWordsAtOnce, words - first);
    std::fill_n(page, count, 0);
    for (; given_word != plan.mmio.end() && given_word->first < first + count; ++given_word) {
      page[given_word->first - first] = given_word->second;
    }
    image.SetMmioWords(4 * first, page, count, ignored);
  }
  return true;
}

std::vector<SnapshotChange> CompareSnapshots(const Snapshot& before, const Snapshot& after) {
  KeyIndex before_keys(before, before.size()), after_keys(after, after.size());
  for (std::size_t i = 0; i < before.size(); ++i) before_keys.Add(i);
  for (std::size_t i = 0; i < after.size(); ++i) after_keys.Add(i);
  const auto absent = [](const std::string& key) { return IsMmioKey(key) ? std::string("0x00000000") : "(none)"; };
  std::vector<SnapshotChange> changes;
  for (const SnapshotEntry& entry : before) {
    const std::size_t other = after_keys.Find(entry.key);
    const std::string now = other == KeyIndex::kNone ? absent(entry.key) : after[other].value;
    if (now != entry.value) changes.push_back({entry.key, entry.value, now});
  }
  for (const SnapshotEntry& entry : after) {
    if (before_keys.Find(entry.key) == KeyIndex::kNone && entry.value != absent(entry.key)) {
      changes.push_back({entry.key, absent(entry.key), entry.value});
    }
  }
  return changes;
}

std::string FormatChange(const SnapshotChange& change) {
  return change.key + "  " + change.before + " -> " + change.after;
}

}  // namespace dispkit::board
