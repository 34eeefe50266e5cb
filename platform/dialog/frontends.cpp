// The dialog front-ends: the script language, the terminal prompt, and the choice between them.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dialog_engine.h"
#include "platform/dialog_frontend.h"
#include "platform/number_text.h"
#include "platform/quoted_text.h"
#include "platform/wide_text.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

struct OutputState {
  bool capture = false;
  std::string captured;
};
OutputState g_output;

WindowFrontEndFactory& WindowFactory() {
  static WindowFrontEndFactory factory;
  return factory;
}

constexpr const char* kScriptHelp =
    "commands, one a line (# starts a comment; numbers as in C: 0x hexadecimal, a leading 0\n"
    "octal, so 010 is 8, otherwise decimal):\n"
    "  click ID            click control ID (check boxes toggle, radio buttons check)\n"
    "  select ID N         pick entry N (from 0) of combo box ID\n"
    "  type ID TEXT        type TEXT at the end of edit ID, one character at a time\n"
    "  settext ID TEXT     replace the whole text of edit ID at once (a paste)\n"
    "  focus ID            move the keyboard focus to control ID\n"
    "  key enter|esc|tab   press a key\n"
    "  command ID CODE     send exactly one WM_COMMAND (identifier, notification code)\n"
    "  close               the close box\n"
    "  dump                show every control\n"
    "  help                this list\n"
    "end of input (Ctrl-D) closes the dialog as the close box does\n";

// No command of the language comes near this; a longer line is refused, not held in memory.
constexpr std::size_t kLongestLine = 64 * 1024;
// How much of a refusal's text is shown.
constexpr std::size_t kShownReason = 160;

// ---- One line of the script language ----
enum class LineKind { kEmpty, kCommand, kDump, kHelp };

class LineReader {
 public:
  // `where` is "FILE:LINE", the start of every refusal.
  LineReader(const std::string& line, std::string where) : line_(line), where_(std::move(where)) {}

  // The reason quotes the line's own words: their control bytes (a binary file read as a
  // script) are shown escaped and a huge word is cut short, so that the message stays one
  // short line a terminal shows as it is.
  [[noreturn]] void Fail(const std::string& reason) const {
    throw ScriptError(where_ + ": " + ShowControlBytes(reason, kShownReason));
  }

  // The next blank-separated word; empty at the end of the line or at a comment.
  std::string Word() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    if (pos_ >= line_.size() || line_[pos_] == '#') return {};
    const std::size_t start = pos_;
    while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t') ++pos_;
    return line_.substr(start, pos_ - start);
  }

  std::string NeedWord(const char* what) {
    std::string w = Word();
    if (w.empty()) Fail(std::string("missing ") + what);
    return w;
  }

  // A number by the kit's rule (decimal, 0x hexadecimal, 0 octal), with an optional minus sign.
  long long Number(const char* what, long long low, long long high) {
    const std::string w = NeedWord(what);
    std::string_view digits = w;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.remove_prefix(1);
    unsigned long long v = 0;
    const NumberStatus status = ParseCNumber(digits, 1ull << 40, v);
    if (status == NumberStatus::kNotANumber) Fail("bad number '" + w + "' for " + what);
    const long long value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    if (status == NumberStatus::kOutOfRange || value < low || value > high) {
      Fail(std::string(what) + " " + w + " out of range " + std::to_string(low) + ".." + std::to_string(high));
    }
    return value;
  }

  // Control identifiers are 16 bits; -1 stands for 0xffff, as in a template.
  int Id() { return static_cast<int>(Number("control id", -32768, 65535)); }

  // TEXT: the rest of the line after one blank, possibly empty; a # in it is text.
  std::wstring Text() {
    if (pos_ < line_.size()) ++pos_;
    return Utf8ToWide(std::string_view(line_).substr(std::min(pos_, line_.size())));
  }

  void End() {
    const std::string extra = Word();
    if (!extra.empty()) Fail("unexpected '" + extra + "'");
  }

 private:
  const std::string& line_;
  std::string where_;
  std::size_t pos_ = 0;
};

void PrintDump(const Dialog& dialog) {
  std::string out;
  for (const std::string& line : dialog.Dump()) out += line + "\n";
  DialogOutput(out);
}

LineKind RunScriptLine(Dialog& dialog, const std::string& line, int number, const std::string& where) {
  LineReader r(line, where);
  const std::string command = r.Word();
  if (command.empty()) return LineKind::kEmpty;
  if (TraceEnabled()) TraceEvent("script " + std::to_string(number) + " " + line);
  try {
    if (command == "click") {
      const int id = r.Id();
      r.End();
      dialog.Click(id);
    } else if (command == "select") {
      const int id = r.Id();
      const int index = static_cast<int>(r.Number("entry", 0, 0x7FFFFFFF));
      r.End();
      dialog.Select(id, index);
    } else if (command == "type" || command == "settext") {
      const int id = r.Id();
      const std::wstring text = r.Text();
      if (command == "type") {
        dialog.Type(id, text);
      } else {
        dialog.Paste(id, text);
      }
    } else if (command == "focus") {
      const int id = r.Id();
      r.End();
      dialog.Focus(id);
    } else if (command == "key") {
      const std::string key = r.NeedWord("key (enter, esc or tab)");
      r.End();
      if (key == "enter") {
        dialog.Key(DialogKey::kEnter);
      } else if (key == "esc") {
        dialog.Key(DialogKey::kEscape);
      } else if (key == "tab") {
        dialog.Key(DialogKey::kTab);
      } else {
        r.Fail("unknown key '" + key + "' (enter, esc or tab)");
      }
    } else if (command == "command") {
      const int id = r.Id();
      const int code = static_cast<int>(r.Number("notification code", 0, 0xFFFF));
      r.End();
      dialog.Command(id, code);
    } else if (command == "close") {
      r.End();
      dialog.Close();
    } else if (command == "dump") {
      r.End();
      PrintDump(dialog);
      return LineKind::kDump;
    } else if (command == "help") {
      r.End();
      DialogOutput(kScriptHelp);
      return LineKind::kHelp;
    } else {
      r.Fail("unknown command '" + command + "'");
    }
  } catch (const DialogActionError& e) {
    r.Fail(e.what());
  }
  return LineKind::kCommand;
}

// Whether standard input is a regular file (`< script`): reading it never waits for a person
// or another program, unlike a terminal or a pipe.
bool StandardInputIsFile() {
  struct stat st {};
  return ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

// The script and the prompt: one language, read a line at a time as the lines arrive.
class TextFrontEnd : public DialogFrontEnd {
 public:
  // `source` names the input in refusals ("FILE:LINE: reason"); `program` starts the lines
  // the prompt writes about a bad line, since it goes on instead of handing them to the launcher.
  // `input_is_file`: reading never waits (a regular file, text in memory).
  TextFrontEnd(std::unique_ptr<std::istream> owned, std::istream* in, bool prompt, bool input_is_file,
               std::string source, std::string program = {})
      : owned_(std::move(owned)),
        in_(owned_ ? owned_.get() : in),
        prompt_(prompt),
        source_(std::move(source)),
        program_(std::move(program)),
        input_is_file_(input_is_file) {}

  void RunModal(Dialog& dialog) override {
    if (prompt_) PrintDump(dialog);
    while (!dialog.ended()) {
      if (prompt_) DialogOutput(WideToUtf8(dialog.caption()) + "> ");
      // Whoever drives the dialog through a pipe, or follows the trace, sees everything so
      // far before the next line is awaited. A script file's next line is there already:
      // its trace goes out in whole blocks, not a write a line.
      std::fflush(stdout);
      if (!input_is_file_) TraceFlush();
      std::string line;
      const LineRead read = ReadLine(line);
      if (read == LineRead::kEnd) {
        if (prompt_) DialogOutput("\n");
        dialog.CloseAtEndOfInput();
        return;
      }
      ++line_number_;
      if (read == LineRead::kTooLong) {
        const std::string refusal = Where() + ": the line is longer than " + std::to_string(kLongestLine) + " bytes";
        if (!prompt_) throw ScriptError(refusal);
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), refusal.c_str());
        std::fflush(stderr);
        continue;
      }
      // Editors on the board mark a UTF-8 file with a byte order mark: not part of line 1.
      if (line_number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      try {
        const LineKind kind = RunScriptLine(dialog, line, line_number_, Where());
        if (prompt_ && kind == LineKind::kCommand && !dialog.ended()) PrintDump(dialog);
      } catch (const ScriptError& e) {
        if (!prompt_) throw;
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), e.what());
        std::fflush(stderr);
      }
    }
  }

  int ShowMessage(Dialog*, const std::wstring& text, const std::wstring&, UINT) override {
    DialogOutput("message: " + EscapeText(text, false) + "\n");
    return IDOK;
  }

 private:
  enum class LineRead { kLine, kEnd, kTooLong };

  std::string Where() const { return source_ + ":" + std::to_string(line_number_); }

  // One line without its '\n', of at most kLongestLine bytes; the rest of a longer line is
  // read and dropped, so memory stays small whatever the input (/dev/zero, say).
  LineRead ReadLine(std::string& line) {
    line.clear();
    bool too_long = false, any = false;
    for (int c; (c = in_->get()) != std::char_traits<char>::eof();) {
      any = true;
      if (c == '\n') return too_long ? LineRead::kTooLong : LineRead::kLine;
      if (line.size() < kLongestLine) {
        line += static_cast<char>(c);
      } else {
        too_long = true;
        if (!prompt_) return LineRead::kTooLong;  // a script stops here: no need to read on
      }
    }
    if (too_long) return LineRead::kTooLong;
    return any ? LineRead::kLine : LineRead::kEnd;
  }

  std::unique_ptr<std::istream> owned_;
  std::istream* in_;
  bool prompt_;
  std::string source_;
  std::string program_;
  bool input_is_file_;   // reading never waits for a person or another program
  int line_number_ = 0;  // counts on across the dialogs of one run
};

std::unique_ptr<DialogFrontEnd>& FrontEndSlot() {
  static std::unique_ptr<DialogFrontEnd> slot;
  return slot;
}

}  // namespace

DialogFrontEnd& CurrentFrontEnd() {
  auto& slot = FrontEndSlot();
  if (!slot)
    slot = std::make_unique<TextFrontEnd>(std::make_unique<std::istringstream>(), nullptr, false, true, "script");
  return *slot;
}

void SetFrontEnd(std::unique_ptr<DialogFrontEnd> front_end) { FrontEndSlot() = std::move(front_end); }

void RegisterWindowFrontEnd(WindowFrontEndFactory factory) { WindowFactory() = std::move(factory); }

void ConfigureDialogFrontEnd(const DialogFrontEndOptions& options) {
  g_output = {};
  if (options.script_path == "-") {
    SetFrontEnd(std::make_unique<TextFrontEnd>(nullptr, &std::cin, false, StandardInputIsFile(), "-"));
  } else if (!options.script_path.empty()) {
    if (std::filesystem::is_directory(options.script_path))
      throw ScriptError("cannot read script file " + QuotedPath(options.script_path) + ": it is a directory");
    auto file = std::make_unique<std::ifstream>(options.script_path);
    if (!*file)
      throw ScriptError("cannot read script file " + QuotedPath(options.script_path) + ": " + std::strerror(errno));
    std::error_code ignored;
    const bool is_file = std::filesystem::is_regular_file(options.script_path, ignored);
    SetFrontEnd(std::make_unique<TextFrontEnd>(std::move(file), nullptr, false, is_file, options.script_path));
  } else {
    std::unique_ptr<DialogFrontEnd> window = WindowFactory() ? WindowFactory()() : nullptr;
    SetFrontEnd(
        window ? std::move(window)
               : std::make_unique<TextFrontEnd>(nullptr, &std::cin, true, StandardInputIsFile(), "-", options.program));
  }
}

void SetDialogScriptForTest(std::string script) {
  g_output = {};
  g_output.capture = true;
  SetFrontEnd(std::make_unique<TextFrontEnd>(std::make_unique<std::istringstream>(std::move(script)), nullptr, false,
                                             true, "script"));
}

std::string TakeDialogOutputForTest() {
  std::string out = std::move(g_output.captured);
  g_output.captured.clear();
  return out;
}

void DialogOutput(std::string_view text) {
  if (g_output.capture) {
    g_output.captured += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// ---- Text helpers ----
std::string EscapeText(std::wstring_view text, bool quote) {
  std::string out;
  AppendEscapedText(out, text, quote);
  return out;
}

void AppendEscapedText(std::string& out, std::wstring_view text, bool quote) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t wc = text[i];
    switch (wc) {
      case L'\r': out += "\\r"; continue;
      case L'\n': out += "\\n"; continue;
      case L'\t': out += "\\t"; continue;
      default: break;
    }
    if (quote && (wc == L'"' || wc == L'\\')) {
      out += '\\';
      out += static_cast<char>(wc);
    } else if (wc >= 0 && wc < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(wc));
      out += buf;
    } else if (wc >= 0 && wc < 0x80) {
      out += static_cast<char>(wc);
    } else {
      AppendUtf8(out, text.substr(i, 1));
    }
  }
}

}  // namespace dispkit
