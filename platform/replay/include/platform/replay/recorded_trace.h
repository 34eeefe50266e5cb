// A trace recorded with --trace, read back as the sequence a replayed run has to follow.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dispkit::replay {

// What a recorded line is, as far as the replay answers from it.
enum class EventKind { kPortRead8, kPortRead32, kBusData, kEscape, kVirtualCopy, kOther };

// One line of the trace: an event and how often it occurred in a row.
struct RecordedLine {
  std::size_t number = 0;        // the line in the file, from 1
  std::string event;             // the event without its " *N"
  unsigned long long count = 1;  // N of " *N", else 1
  EventKind kind = EventKind::kOther;
  // Read by kind: a port read's port and value; busdata's type, bus, slot, offset, length and
  // result; virtualcopy's address and size; an escape's code.
  std::uint64_t numbers[6] = {};
  std::vector<std::uint8_t> bytes;    // busdata: the bytes the read placed
  bool succeeded = false;             // virtualcopy and escape: "ok"
  std::string request;                // escape: "escape CODE WORDS", the part the program decides
  std::vector<std::uint32_t> answer;  // escape: the output buffer's words (none for "-")
  int result = 0;                     // escape: the driver's result
};

// The run a trace holds: its program and its events after the "backend" line.
struct RecordedRun {
  std::string path;     // as given, for the lines that name it
  std::string program;  // from the "program NAME" line
  std::vector<RecordedLine> lines;
  std::size_t total_lines = 0;  // lines in the file, the backend line included
};

// Reads the trace at `path`, the recording of one run of `program`. False with one line in
// `error` for a file that cannot be read, is no trace, is cut short or damaged, holds another
// program's run or more than one run.
bool LoadRecordedRun(const std::string& path, const std::string& program, RecordedRun& run, std::string& error);

// Walks a recorded run as the replayed program causes its events, one event at a time.
class ReplayCursor {
 public:
  explicit ReplayCursor(RecordedRun run) : run_(std::move(run)) {}

  // The recorded line the program's next event has to match; null past the end.
  const RecordedLine* Next() const { return at_ < run_.lines.size() ? &run_.lines[at_] : nullptr; }
  // Takes the program's event line: empty when it is the one recorded next (then it is
  // consumed), else the divergence as one line.
  std::string Take(std::string_view event);
  // The divergence line for a program that did `what` where the trace holds something else
  // (or nothing more): "run.trace:12: the trace has out8 3d4 11, the program did in8 3d5".
  std::string Divergence(std::string_view what) const;
  // At the program's end: empty when every recorded event was met, else the line saying so.
  std::string CheckEnd() const;

 private:
  // The current line as a divergence shows it: as it stands, or its event and how far into
  // its run the program got.
  std::string Expected() const;

  RecordedRun run_;
  std::size_t at_ = 0;            // index of the current line
  unsigned long long taken_ = 0;  // events of the current line already met
};

// The line as the trace writer wrote it: the event and, for a run, " *N".
std::string LineText(const RecordedLine& line);

}  // namespace dispkit::replay
