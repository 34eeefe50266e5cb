// Reading a recorded trace: the run's lines checked for damage, then walked event by event.
// SPDX-License-Identifier: MIT
#include "platform/replay/recorded_trace.h"

#include <sys/stat.h>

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
constexpr std::array<std::string_view, 17> kEventWords = {
    "program", "in8",    "out8", "in32",   "out32",  "busdata", "virtualcopy", "escape", "sleep",
    "dbg",     "msgbox", "reg",  "script", "window", "loadlib", "getproc",     "freelib"};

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

// Numbers as the trace writer prints them: lower-case, no prefix, no leading zero. Anything else
// did not come from the writer, and would never equal the line the replayed program causes.
bool ParseHex(std::string_view word, std::uint64_t max, std::uint64_t& value) {
  if (word.empty() || word.size() > 16 || (word.size() > 1 && word[0] == '0')) return false;
  value = 0;
  for (const char c : word) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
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

// An escape's code is the program's int, printed in decimal with its sign.
bool ParseEscapeCode(std::string_view word) {
  std::uint64_t magnitude = 0;
  if (!word.empty() && word[0] == '-') return word != "-0" && ParseDecimal(word.substr(1), 0x80000000u, magnitude);
  return ParseDecimal(word, 0x7fffffffu, magnitude);
}

constexpr std::uint64_t kByte = 0xff, kWord = 0xffff, kDword = 0xffffffffu;

// Reads the fields of the events the replay answers from or checks by number; false when a
// line of that kind is not as the writer prints it.
bool ParseEvent(RecordedLine& line) {
  const std::vector<std::string_view> words = SplitAt(line.event, ' ');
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
    line.kind = EventKind::kBusData;
    return numbers({kDword, kDword, kDword, kDword, kDword, kDword});
  }
  if (kind == "virtualcopy") {
    line.kind = EventKind::kVirtualCopy;
    if (words.size() != 4 || (words[3] != "ok" && words[3] != "fail")) return false;
    line.succeeded = words[3] == "ok";
    return ParseHex(words[1], ~std::uint64_t{0}, line.numbers[0]) && ParseHex(words[2], kDword, line.numbers[1]);
  }
  if (kind == "escape") {
    // escape CODE WORD,WORD,... -> ANSWER ok|fail; WORDS is empty for an escape without input.
    line.kind = EventKind::kEscape;
    if (words.size() != 6 || words[3] != "->" || (words[5] != "ok" && words[5] != "fail")) return false;
    if (!ParseEscapeCode(words[1])) return false;
    std::uint64_t word = 0;
    if (!words[2].empty()) {
      for (const std::string_view part : SplitAt(words[2], ','))
        if (!ParseHex(part, kDword, word)) return false;
    }
    line.request = line.event.substr(0, line.event.find(" -> "));
    line.has_answer = words[4] != "-";
    std::uint64_t answer = 0;
    if (line.has_answer && !ParseHex(words[4], kDword, answer)) return false;
    line.answer = static_cast<std::uint32_t>(answer);
    line.succeeded = words[5] == "ok";
    return true;
  }
  if (kind == "sleep") {
    std::uint64_t milliseconds = 0;
    return words.size() == 2 && ParseDecimal(words[1], kDword, milliseconds);
  }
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
  const std::string shown = ShowControlBytes(what, 200);
  if (Next() == nullptr)
    return run_.path + ":" + std::to_string(run_.total_lines + 1) + ": the trace has ended, the program did " + shown;
  return run_.path + ":" + std::to_string(Next()->number) + ": the trace has " + ShowControlBytes(Expected(), 200) +
         ", the program did " + shown;
}

std::string ReplayCursor::CheckEnd() const {
  if (Next() == nullptr) return "";
  return run_.path + ":" + std::to_string(Next()->number) + ": the trace has " + ShowControlBytes(Expected(), 200) +
         ", the program ended";
}

}  // namespace dispkit::replay
