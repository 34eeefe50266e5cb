// Reading a recorded trace a window at a time: each line checked for damage as it comes, then walked event by event.
// SPDX-License-Identifier: MIT
#include "platform/replay/recorded_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/number_text.h"
#include "platform/quoted_text.h"

namespace dispkit::replay {
namespace {

// Every event the platform writes, by its first word.
// "stopped" ends a run stopped before a write that was then not carried out.
constexpr std::array<std::string_view, 21> kEventWords = {
    "program", "in8",     "out8",    "in32",   "out32", "busdata", "virtualcopy",
    "escape",  "sleep",   "dbg",     "msgbox", "reg",   "script",  "window",
    "loadlib", "getproc", "freelib", "text",   "check", "combo",   "stopped"};

// The pieces between each `separator`, empty ones included.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    pieces.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return pieces;
    from = at + 1;
  }
}

// A lower-case hexadecimal digit's value; -1 for any other character (the writer never
// prints upper case).
int LowerHexDigit(char c) { return c >= 'A' && c <= 'F' ? -1 : HexDigitValue(c); }

// Numbers as the trace writer prints them: lower-case, no prefix, no leading zero. Anything else
// did not come from the writer, and would never equal the line the replayed program causes.
bool ParseHex(std::string_view word, std::uint64_t max, std::uint64_t& value) {
  if (word.empty() || word.size() > 16 || (word.size() > 1 && word[0] == '0')) return false;
  value = 0;
  for (const char c : word) {
    const int digit = LowerHexDigit(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value <= max;
}

bool ParseDecimal(std::string_view word, std::uint64_t max, std::uint64_t& value) {
  if (word.empty() || word.size() > 19 || (word.size() > 1 && word[0] == '0')) return false;
  value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= max;
}

// An escape's code and result are the program's ints, printed in decimal with their sign.
bool ParseInt(std::string_view word, int& value) {
  std::uint64_t magnitude = 0;
  if (!word.empty() && word[0] == '-') {
    if (word == "-0" || !ParseDecimal(word.substr(1), 0x80000000u, magnitude)) return false;
    value = static_cast<int>(-static_cast<std::int64_t>(magnitude));
    return true;
  }
  if (!ParseDecimal(word, 0x7fffffffu, magnitude)) return false;
  value = static_cast<int>(magnitude);
  return true;
}

// Bytes as a busdata line holds them: exactly `count` pairs of lower-case hexadecimal digits.
bool ParseBytes(std::string_view word, std::uint64_t count, std::vector<std::uint8_t>& bytes) {
  if (word.size() != 2 * count) return false;
  bytes.clear();
  for (std::size_t i = 0; i < word.size(); i += 2) {
    const int high = LowerHexDigit(word[i]), low = LowerHexDigit(word[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

// An escape's output words: "-" for none, else TraceHex words separated by commas.
bool ParseWords(std::string_view word, std::vector<std::uint32_t>& words) {
  words.clear();
  if (word == "-") return true;
  for (const std::string_view part : SplitAt(word, ',')) {
    std::uint64_t value = 0;
    if (!ParseHex(part, 0xffffffffu, value)) return false;
    words.push_back(static_cast<std::uint32_t>(value));
  }
  return true;
}

constexpr std::uint64_t kByte = 0xff, kWord = 0xffff, kDword = 0xffffffffu;

// A signed decimal number within [low, high], as std::to_string prints it.
bool ParseSignedDecimal(std::string_view word, std::int64_t low, std::int64_t high) {
  const bool negative = !word.empty() && word[0] == '-';
  if (negative && word == "-0") return false;
  std::uint64_t magnitude = 0;
  if (!ParseDecimal(negative ? word.substr(1) : word, 1ull << 62, magnitude)) return false;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return value >= low && value <= high;
}

// A control identifier as the dialog prints it: 16 bits, signed (IDC_STATIC is -1).
bool ParseControlId(std::string_view word) { return ParseSignedDecimal(word, -32768, 32767); }

// A control's text as the dialog quotes it: in double quotes, with the quote, the backslash, \r,
// \n, \t and the other C0 controls (\xNN) escaped, and nothing else.
bool IsQuotedText(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inside = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const auto byte = static_cast<unsigned char>(inside[i]);
    if (byte < 0x20 || byte == '"') return false;
    if (byte != '\\') continue;
    if (++i == inside.size()) return false;
    const char escaped = inside[i];
    if (escaped == '"' || escaped == '\\' || escaped == 'r' || escaped == 'n' || escaped == 't') continue;
    // \xNN: two lower-case digits of a C0 control that has no escape of its own.
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (escaped != 'x' || i + 2 >= inside.size()) return false;
    const int high = digit(inside[i + 1]), low = digit(inside[i + 2]);
    const int code = high * 16 + low;
    if (high < 0 || low < 0 || code >= 0x20 || code == '\r' || code == '\n' || code == '\t') return false;
    i += 2;
  }
  return true;
}

// What a dialog showed: "text ID "TEXT"", "check ID STATE", and a combo box's list changes
// "combo ID insert INDEX "TEXT"", "combo ID delete INDEX", "combo ID reset", "combo ID select INDEX".
bool ParseShownEvent(std::string_view kind, std::string_view event, const std::vector<std::string_view>& words) {
  if (words.size() < 3 || !ParseControlId(words[1])) return false;
  const std::size_t after_id = kind.size() + 1 + words[1].size() + 1;
  if (kind == "text") return IsQuotedText(event.substr(after_id));
  if (kind == "check") return words.size() == 3 && ParseSignedDecimal(words[2], INT32_MIN, INT32_MAX);
  std::uint64_t index = 0;
  const std::string_view change = words[2];
  if (change == "reset") return words.size() == 3;
  if (change == "delete") return words.size() == 4 && ParseDecimal(words[3], INT32_MAX, index);
  if (change == "select") return words.size() == 4 && ParseSignedDecimal(words[3], -1, INT32_MAX);
  if (change != "insert" || words.size() < 5 || !ParseDecimal(words[3], INT32_MAX, index)) return false;
  return IsQuotedText(event.substr(after_id + change.size() + 1 + words[3].size() + 1));
}

// Reads the fields of the events the replay answers from or checks by number; false when a
// line of that kind is not as the writer prints it.
bool ParseEvent(RecordedLine& line) {
  std::vector<std::string_view> words = SplitAt(line.event, ' ');
  const std::string_view kind = words.front();
  auto numbers = [&](std::initializer_list<std::uint64_t> limits) {
    if (words.size() != limits.size() + 1) return false;
    std::size_t i = 0;
    for (const std::uint64_t limit : limits) {
      if (!ParseHex(words[i + 1], limit, line.numbers[i])) return false;
      ++i;
    }
    return true;
  };
  if (kind == "in8" || kind == "out8") {
    line.kind = kind == "in8" ? EventKind::kPortRead8 : EventKind::kPortWrite8;
    return numbers({kWord, kByte});
  }
  if (kind == "in32" || kind == "out32") {
    line.kind = kind == "in32" ? EventKind::kPortRead32 : EventKind::kPortWrite32;
    return numbers({kWord, kDword});
  }
  if (kind == "busdata") {
    // busdata TYPE BUS SLOT OFFSET LENGTH RESULT [BYTES]: the bytes placed follow whenever
    // there were any (RESULT, at most LENGTH of them).
    line.kind = EventKind::kBusData;
    const std::string_view bytes = words.size() == 8 ? words.back() : std::string_view();
    // The writer adds the word only where there are bytes: an empty one (a line ending in a
    // space) would never equal the line of the read it stands for.
    if (words.size() == 8 && bytes.empty()) return false;
    if (words.size() == 8) words.pop_back();
    if (!numbers({kDword, kDword, kDword, kDword, kDword, kDword})) return false;
    return ParseBytes(bytes, std::min(line.numbers[4], line.numbers[5]), line.bytes);
  }
  if (kind == "virtualcopy") {
    line.kind = EventKind::kVirtualCopy;
    if (words.size() != 4 || (words[3] != "ok" && words[3] != "fail")) return false;
    line.succeeded = words[3] == "ok";
    return ParseHex(words[1], ~std::uint64_t{0}, line.numbers[0]) && ParseHex(words[2], kDword, line.numbers[1]);
  }
  if (kind == "escape") {
    // escape CODE WORD,... -> WORD,...|- ok|fail [RESULT]; the input words are empty for an
    // escape without input; RESULT follows only where "ok" is not 1 and "fail" not 0.
    line.kind = EventKind::kEscape;
    if (words.size() < 6 || words.size() > 7 || words[3] != "->" || (words[5] != "ok" && words[5] != "fail"))
      return false;
    int code = 0;
    if (!ParseInt(words[1], code)) return false;
    std::vector<std::uint32_t> input;
    if (!words[2].empty() && (words[2] == "-" || !ParseWords(words[2], input))) return false;
    line.request = line.event.substr(0, line.event.find(" -> "));
    if (!ParseWords(words[4], line.answer)) return false;
    line.succeeded = words[5] == "ok";
    line.result = line.succeeded ? 1 : 0;
    if (words.size() == 7) {
      if (!ParseInt(words[6], line.result)) return false;
      if (line.succeeded ? line.result <= 1 : line.result >= 0) return false;
    }
    return true;
  }
  if (kind == "sleep") {
    std::uint64_t milliseconds = 0;
    return words.size() == 2 && ParseDecimal(words[1], kDword, milliseconds);
  }
  if (kind == "text" || kind == "check" || kind == "combo") return ParseShownEvent(kind, line.event, words);
  // Text events (debug lines, message boxes, registry calls, script lines...) are matched as
  // they stand; their first word is all there is to check.
  for (const std::string_view known : kEventWords)
    if (kind == known) return true;
  return false;
}

// Splits off a run's " *N" (N of 2 or more, as the writer folds). Text that itself ends in
// " *5" cannot be told from a run; ReplayCursor::Take accepts either reading.
void SplitRun(std::string_view text, RecordedLine& line) {
  const std::size_t star = text.rfind(" *");
  std::uint64_t count = 0;
  if (star != std::string_view::npos && ParseDecimal(text.substr(star + 2), ~std::uint64_t{0} >> 1, count) &&
      count >= 2) {
    line.event.assign(text.substr(0, star));
    line.count = count;
  } else {
    line.event.assign(text);
    line.count = 1;
  }
  line.text.assign(text);
}

// The longest line the reader takes; a line of the writer stays far below it (a bus read of a
// whole configuration space is 8 KiB), and a file without line ends (/dev/zero, a binary)
// is refused once it has filled the window instead of being read to its end.
constexpr std::size_t kWindowSize = 1 << 20;
// The window a reader starts with; it grows (up to kWindowSize) only for a line that needs it.
constexpr std::size_t kFirstWindowSize = 64 << 10;

// Clears what a line of another kind left behind in a reused line.
void ResetFields(RecordedLine& line) {
  line.kind = EventKind::kOther;
  std::fill(std::begin(line.numbers), std::end(line.numbers), 0);
  line.bytes.clear();
  line.succeeded = false;
  line.request.clear();
  line.answer.clear();
  line.result = 0;
}

std::string CannotRead(const std::string& path) {
  return "cannot read trace file " + path + ": " + std::strerror(errno);
}

// What the program did, as a divergence tells it: a control's text or check state is what it
// showed, and against the recorded line of the same control only the value it showed differs.
std::string ProgramSide(std::string_view what, const RecordedLine* recorded) {
  const std::size_t kind_end = what.find(' ');
  const std::string_view kind = what.substr(0, kind_end);
  if (kind != "text" && kind != "check" && kind != "combo") return "did " + ShowControlBytes(what, 200);
  const std::size_t id_end = kind_end == std::string_view::npos ? kind_end : what.find(' ', kind_end + 1);
  if (kind != "combo" && recorded != nullptr && id_end != std::string_view::npos &&
      std::string_view(recorded->event).starts_with(what.substr(0, id_end + 1)))
    return "showed " + ShowControlBytes(what.substr(id_end + 1), 200);
  return "showed " + ShowControlBytes(what, 200);
}

}  // namespace

TraceReader::TraceReader() : window_(kFirstWindowSize) {}

TraceReader::~TraceReader() {
  if (fd_ >= 0) close(fd_);
}

bool TraceReader::Fill(std::string& error) {
  if (begin_ > 0) {
    std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == window_.size() && window_.size() < kWindowSize) window_.resize(2 * window_.size());
  while (end_ < window_.size()) {
    const ssize_t got = read(fd_, window_.data() + end_, window_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = CannotRead(path_);
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return true;
    }
    end_ += static_cast<std::size_t>(got);
    return true;
  }
  return true;
}

bool TraceReader::NextText(std::string_view& text, std::string& error) {
  std::size_t searched = begin_;
  while (true) {
    const char* start = window_.data() + begin_;
    const void* line_end = std::memchr(window_.data() + searched, '\n', end_ - searched);
    if (line_end != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(line_end) - start);
      text = std::string_view(start, length);
      begin_ += length + 1;
      ++number_;
      return true;
    }
    const auto at = [&] { return path_ + ":" + std::to_string(number_ + 1) + ": "; };
    if (eof_) {
      if (begin_ == end_) return false;
      error = at() + "the trace is cut short: its last line has no line end";
      return false;
    }
    if (begin_ == 0 && end_ == kWindowSize) {
      // No line of the writer is this long: the file is no trace from here on.
      const std::string_view shown(start, 200);
      error = number_ == 0 ? at() + "not a trace of a run: a trace starts with its backend line, this one with \"" +
                                 ShowControlBytes(shown) + "\""
                           : at() + "the trace is damaged: \"" + ShowControlBytes(shown) + "\" is no event line";
      return false;
    }
    searched = end_ - begin_;
    if (!Fill(error)) return false;
  }
}

bool TraceReader::Open(const std::string& path, const std::string& program, std::string& error) {
  path_ = path;
  program_ = program;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "cannot read trace file " + path + ": it is a directory";
    return false;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = CannotRead(path);
    return false;
  }
  std::string_view first;
  if (!NextText(first, error)) {
    if (error.empty()) error = path + ": the file is empty: no run was recorded into it";
    return false;
  }
  if (!first.starts_with("backend ")) {
    error = path + ":1: not a trace of a run: a trace starts with its backend line, this one with \"" +
            ShowControlBytes(first) + "\"";
    return false;
  }
  // A trace passed through a Windows editor or transfer: every line would read as damage, or
  // as another program's ("zanrik\r").
  if (first.ends_with('\r')) {
    error = path +
            ":1: the trace has CRLF line ends; the writer ends its lines with LF alone (dos2unix makes it a "
            "trace again)";
    return false;
  }
  first_event_offset_ = first.size() + 1;
  return true;
}

bool TraceReader::Rewind() {
  if (lseek(fd_, static_cast<off_t>(first_event_offset_), SEEK_SET) < 0) return false;
  begin_ = end_ = 0;
  eof_ = false;
  number_ = 1;
  return true;
}

bool TraceReader::Read(RecordedLine& line, std::string& error) {
  std::string_view text;
  if (!NextText(text, error)) {
    if (error.empty() && number_ == 1)
      error = path_ + ":1: the trace does not name its program: \"program NAME\" should follow the backend line";
    return false;
  }
  const auto at = [&] { return path_ + ":" + std::to_string(number_) + ": "; };
  if (text.starts_with("backend ")) {
    error = at() + "a second run starts here; the replay takes a trace of one run (keep the lines before this one)";
    return false;
  }
  if (number_ == 2) {
    if (!text.starts_with("program ")) {
      error = at() + "the trace does not name its program: \"program NAME\" should follow the backend line";
      return false;
    }
    const std::string_view recorded = text.substr(8);
    if (recorded != program_) {
      error = at() + "this is a trace of " + ShowControlBytes(recorded) + ", not of " + program_;
      return false;
    }
  }
  line.number = number_;
  ResetFields(line);
  SplitRun(text, line);
  if (line.event.empty() || line.event.find('\0') != std::string::npos || !ParseEvent(line)) {
    error = at() + "the trace is damaged: \"" + ShowControlBytes(text) + "\" is no event line";
    return false;
  }
  return true;
}

bool CheckRecordedRun(const std::string& path, const std::string& program, std::string& error) {
  TraceReader reader;
  if (!reader.Open(path, program, error)) return false;
  RecordedLine line;
  while (reader.Read(line, error)) {
  }
  return error.empty();
}

bool ReplayCursor::Start(std::unique_ptr<TraceReader> reader, std::string& error) {
  reader_ = std::move(reader);
  refusal_.clear();
  if (Advance()) return true;
  error = refusal_;
  return false;
}

bool ReplayCursor::Advance() {
  taken_ = 0;
  std::string error;
  try {
    at_end_ = !reader_->Read(line_, error);
  } catch (const std::bad_alloc&) {
    at_end_ = true;
    error = reader_->path() + ":" + std::to_string(reader_->lines() + 1) + ": out of memory reading the trace";
  }
  if (error.empty()) return true;
  refusal_ = std::move(error);
  return false;
}

std::string ReplayCursor::Take(std::string_view event) {
  if (at_end_) return Divergence(event);
  // A debug line whose own text ends in " *2" was recorded as it stands.
  if (taken_ == 0 && line_.count > 1 && event == line_.text) {
    Advance();
    return "";
  }
  if (event != line_.event) return Divergence(event);
  if (++taken_ == line_.count) Advance();
  return "";
}

std::string ReplayCursor::Expected() const {
  if (taken_ == 0) return line_.text;
  return line_.event + " (repeat " + std::to_string(taken_ + 1) + " of " + std::to_string(line_.count) + ")";
}

std::string ReplayCursor::Divergence(std::string_view what) const {
  const std::string shown = ProgramSide(what, Next());
  if (Next() == nullptr)
    return reader_->path() + ":" + std::to_string(reader_->lines() + 1) + ": the trace has ended, the program " + shown;
  return reader_->path() + ":" + std::to_string(line_.number) + ": the trace has " + ShowControlBytes(Expected(), 200) +
         ", the program " + shown;
}

std::string ReplayCursor::CheckEnd() const {
  if (Next() == nullptr) return "";
  return reader_->path() + ":" + std::to_string(line_.number) + ": the trace has " + ShowControlBytes(Expected(), 200) +
         ", the program ended";
}

}  // namespace dispkit::replay
