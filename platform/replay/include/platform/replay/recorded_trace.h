// A trace recorded with --trace, read back a window at a time as the sequence a replayed run has to follow.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dispkit::replay {

// What a recorded line is, as far as the replay answers from it or checks it by number.
enum class EventKind { kPortRead8, kPortWrite8, kPortRead32, kPortWrite32, kBusData, kEscape, kVirtualCopy, kOther };

// One line of the trace: an event and how often it occurred in a row.
struct RecordedLine {
  std::size_t number = 0;        // the line in the file, from 1
  std::string event;             // the event without its " *N"
  std::string text;              // the line as it stands, " *N" included
  unsigned long long count = 1;  // N of " *N", else 1
  EventKind kind = EventKind::kOther;
  // Read by kind: a port access's port and value; busdata's type, bus, slot, offset, length
  // and result; virtualcopy's address and size.
  std::uint64_t numbers[6] = {};
  std::vector<std::uint8_t> bytes;    // busdata: the bytes the read placed
  bool succeeded = false;             // virtualcopy and escape: "ok"
  std::string request;                // escape: "escape CODE WORDS", the part the program decides
  std::vector<std::uint32_t> answer;  // escape: the output buffer's words (none for "-")
  int result = 0;                     // escape: the driver's result
};

// Reads a trace line by line through a window of fixed size, so that a trace of any length
// (or a file that is no trace at all, /dev/zero say) costs the same memory. Every line is
// checked as it is read; the first that is not as the writer writes it ends the reading.
class TraceReader {
 public:
  TraceReader();
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  // Opens the trace at `path`, the recording of one run of `program`, and checks its first
  // lines. False with one line in `error` for a file that cannot be read, is empty or no trace.
  bool Open(const std::string& path, const std::string& program, std::string& error);
  // Reads the next event line (the program line is the first). False at the end, or with the
  // refusal in `error` for a line that is cut short, damaged or starts a second run.
  bool Read(RecordedLine& line, std::string& error);
  // Back to the first event line, for a second reading; false where the file cannot seek (a pipe).
  bool Rewind();
  // The lines read so far, the backend line included.
  std::size_t lines() const { return number_; }
  const std::string& path() const { return path_; }

 private:
  // The next line's text, without its line end; false at the end or with `error` set.
  bool NextText(std::string_view& text, std::string& error);
  bool Fill(std::string& error);

  std::string path_;
  std::string program_;
  int fd_ = -1;
  std::vector<char> window_;
  std::size_t begin_ = 0, end_ = 0;  // the unread bytes of the window
  bool eof_ = false;
  std::size_t number_ = 0;
  std::size_t first_event_offset_ = 0;  // where the program line starts in the file
};

// Reads the whole trace at `path` once, a window at a time: false with the refusal in `error`
// for any line that the replay would refuse.
bool CheckRecordedRun(const std::string& path, const std::string& program, std::string& error);

// Walks a recorded run as the replayed program causes its events, one event at a time,
// reading the trace as it goes: only the line the program is at is held.
class ReplayCursor {
 public:
  // Takes an opened reader; false with the refusal in `error` where its first line is damaged.
  bool Start(std::unique_ptr<TraceReader> reader, std::string& error);

  // The recorded line the program's next event has to match; null past the end.
  const RecordedLine* Next() const { return at_end_ ? nullptr : &line_; }
  // A port access met by number: true (and the event consumed, a read's recorded value in
  // `value`) when the line the program is at records it. A false return with refusal() set
  // is a damaged line met after this one.
  bool TakePort(EventKind kind, std::uint16_t port, std::uint32_t& value) {
    if (at_end_ || line_.kind != kind || line_.numbers[0] != port) return false;
    const bool read = kind == EventKind::kPortRead8 || kind == EventKind::kPortRead32;
    if (!read && line_.numbers[1] != value) return false;
    value = static_cast<std::uint32_t>(line_.numbers[1]);
    if (++taken_ == line_.count) return Advance();
    return true;
  }
  // Takes the program's event line: empty when it is the one recorded next (then it is
  // consumed), else the divergence as one line. refusal() tells a damaged line from it.
  std::string Take(std::string_view event);
  // The divergence line for a program that did `what` where the trace holds something else
  // (or nothing more): "run.trace:12: the trace has out8 3d4 11, the program did in8 3d5".
  std::string Divergence(std::string_view what) const;
  // At the program's end: empty when every recorded event was met, else the line saying so.
  std::string CheckEnd() const;
  // The refusal of a line read after the program started (a trace that changed, or one that
  // could not be read ahead of the run); empty while the trace is sound.
  const std::string& refusal() const { return refusal_; }

 private:
  // Reads the next line; false with refusal_ set when it is damaged.
  bool Advance();
  // The current line as a divergence shows it: as it stands, or its event and how far into
  // its run the program got.
  std::string Expected() const;

  std::unique_ptr<TraceReader> reader_;
  RecordedLine line_;
  bool at_end_ = true;
  unsigned long long taken_ = 0;  // events of the current line already met
  std::string refusal_;
};

}  // namespace dispkit::replay
