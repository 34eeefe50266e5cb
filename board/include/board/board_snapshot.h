// The whole board as text, one register a line: taken, compared and put back by vboard.
// SPDX-License-Identifier: MIT
//
// A snapshot names each register by a key ("CR40", "smbus:21:10", "tvout:09",
// "pci:01:00.0:10", "mmio:00000100", "fault:tvout-absent", "setting:answer-word") and
// gives its value, so that diff and git read a change as the one line it is. What a
// snapshot leaves out is transient: the banks' index ports, the PCI address latch, the
// SMBus host's registers, a serial bus frame in flight, the capture and the escape list.
#pragma once

#include <string>
#include <vector>

#include "board/virtual_board.h"

namespace dispkit::board {

struct SnapshotEntry {
  std::string key, value;
  unsigned line = 0;  // where a parsed entry stood in its file
};
using Snapshot = std::vector<SnapshotEntry>;

// Every register of the board as it stands, in a fixed order.
Snapshot TakeSnapshot(BoardImage& image);
// The file's text: a comment, "snapshot 2", one "KEY VALUE" line an entry and "end COUNT",
// COUNT being the number of entries.
std::string FormatSnapshot(const Snapshot& snapshot);
// Reads a snapshot file's text. `name` names it in the one-line error ("NAME:LINE: reason").
// A file without its end line, or whose count is not its number of entries, is refused: it
// was cut short (or a line was lost), and its last value may be cut too.
bool ParseSnapshot(const std::string& text, const std::string& name, Snapshot& snapshot, std::string& error);
// Puts `snapshot` back onto the board. Everything is checked first: a snapshot of another
// profile or PCI topology (a function the board lacks, another identity word), a missing,
// unknown or bad entry refuses the whole file and the board is left as it was.
bool RestoreSnapshot(BoardImage& image, const Snapshot& snapshot, const std::string& name, std::string& error);

struct SnapshotChange {
  std::string key, before, after;
};
// What differs from `before` to `after`, in `before`'s order, then keys only `after` has.
// A missing MMIO dword is zero; any other missing key shows as "(none)".
std::vector<SnapshotChange> CompareSnapshots(const Snapshot& before, const Snapshot& after);
// "CR40  0x00 -> 0x33".
std::string FormatChange(const SnapshotChange& change);

// The keys of single registers, as a snapshot names them (vboard watch names them alike).
std::string BankRegisterKey(Bank bank, unsigned index);            // "CR40"
std::string SmbusRegisterKey(unsigned address, unsigned reg);      // "smbus:21:10"
std::string SerialRegisterKey(SerialDevice device, unsigned reg);  // "tvout:09"
std::string MmioKey(std::uint32_t offset);                         // "mmio:00000100"

}  // namespace dispkit::board
