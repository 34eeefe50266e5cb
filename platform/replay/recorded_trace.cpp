// Reading a recorded trace: the run's lines checked for damage, then walked event by event.
// SPDX-License-Identifier: MIT
#include "platform/replay/recorded_trace.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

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

// A lower-case hexadecimal digit's value; -1 for any other character.
int LowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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
    if (kind == "in8") line.kind = EventKind::kPortRead8;
    return numbers({kWord, kByte});
  }
  if (kind == "in32" || kind == "out32") {
    if (kind == "in32") line.kind = EventKind::kPortRead32;
    return numbers({kWord, kDword});
  }
  if (kind == "busdata") {
    // busdata TYPE BUS SLOT OFFSET LENGTH RESULT [BYTES]: the bytes placed follow whenever
    // there were any (RESULT, at most LENGTH of them).
    line.kind = EventKind::kBusData;
    const std::string_view bytes = words.size() == 8 ? words.back() : std::string_view();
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
}

bool ReadWholeTrace(const std::string& path, std::string& text, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "cannot read trace file " + path + ": it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    error = "cannot read trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  text = std::move(content).str();
  return true;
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

std::string LineText(const RecordedLine& line) {
  return line.count > 1 ? line.event + " *" + std::to_string(line.count) : line.event;
}

bool LoadRecordedRun(const std::string& path, const std::string& program, RecordedRun& run, std::string& error) {
  std::string text;
  if (!ReadWholeTrace(path, text, error)) return false;
  run = RecordedRun{};
  run.path = path;
  const std::string where = path + ":";
  if (text.empty()) {
    error = path + ": the file is empty: no run was recorded into it";
    return false;
  }
  std::size_t number = 0;
  for (std::size_t from = 0; from < text.size();) {
    ++number;
    const std::size_t end = text.find('\n', from);
    auto at = [&] { return where + std::to_string(number) + ": "; };
    if (end == std::string::npos) {
      error = at() + "the trace is cut short: its last line has no line end";
      return false;
    }
    const std::string_view line_text = std::string_view(text).substr(from, end - from);
    from = end + 1;
    const bool is_backend = line_text.rfind("backend ", 0) == 0;
    if (number == 1) {
      if (!is_backend) {
        error = at() + "not a trace of a run: a trace starts with its backend line, this one with \"" +
                ShowControlBytes(line_text) + "\"";
        return false;
      }
      continue;
    }
    if (is_backend) {
      error = at() + "a second run starts here; the replay takes a trace of one run (keep the lines before this one)";
      return false;
    }
    if (number == 2) {
      if (line_text.rfind("program ", 0) != 0) {
        error = at() + "the trace does not name its program: \"program NAME\" should follow the backend line";
        return false;
      }
      run.program.assign(line_text.substr(8));
      if (run.program != program) {
        error = at() + "this is a trace of " + ShowControlBytes(run.program) + ", not of " + program;
        return false;
      }
    }
    RecordedLine line;
    line.number = number;
    SplitRun(line_text, line);
    if (line.event.empty() || line.event.find('\0') != std::string::npos || !ParseEvent(line)) {
      error = at() + "the trace is damaged: \"" + ShowControlBytes(line_text) + "\" is no event line";
      return false;
    }
    run.lines.push_back(std::move(line));
  }
  if (number == 1) {
    error = where + "1: the trace does not name its program: \"program NAME\" should follow the backend line";
    return false;
  }
  run.total_lines = number;
  return true;
}

std::string ReplayCursor::Take(std::string_view event) {
  const RecordedLine* line = Next();
  if (line == nullptr) return Divergence(event);
  // A debug line whose own text ends in " *2" was recorded as it stands.
  if (taken_ == 0 && line->count > 1 && event == LineText(*line)) {
    ++at_;
    return "";
  }
  if (event != line->event) return Divergence(event);
  if (++taken_ == line->count) {
    ++at_;
    taken_ = 0;
  }
  return "";
}

std::string ReplayCursor::Expected() const {
  const RecordedLine& line = run_.lines[at_];
  if (taken_ == 0) return LineText(line);
  return line.event + " (repeat " + std::to_string(taken_ + 1) + " of " + std::to_string(line.count) + ")";
}

std::string ReplayCursor::Divergence(std::string_view what) const {
  const std::string shown = ProgramSide(what, Next());
  if (Next() == nullptr)
    return run_.path + ":" + std::to_string(run_.total_lines + 1) + ": the trace has ended, the program " + shown;
  return run_.path + ":" + std::to_string(Next()->number) + ": the trace has " + ShowControlBytes(Expected(), 200) +
         ", the program " + shown;
}

std::string ReplayCursor::CheckEnd() const {
  if (Next() == nullptr) return "";
  return run_.path + ":" + std::to_string(Next()->number) + ": the trace has " + ShowControlBytes(Expected(), 200) +
         ", the program ended";
}

}  // namespace dispkit::replay
