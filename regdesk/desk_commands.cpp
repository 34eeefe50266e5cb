// regdesk's commands: words to DeskCommand, DeskCommand to exchanges with the agent, results to text or JSON.
// SPDX-License-Identifier: MIT
#include "regdesk/desk_commands.h"

#include <cstdlib>
#include <cstring>

#include "platform/number_text.h"
#include "platform/quoted_text.h"
#include "platform/register_grid.h"

namespace regdesk {
namespace {

struct SpaceName {
  const char* name;
  Space space;
  BYTE selector;
};

constexpr SpaceName kSpaces[] = {
    {"sr", Space::kSr, SelectSr},          {"cr", Space::kCr, SelectCr},     {"gr", Space::kGr, SelectGr},
    {"smbus", Space::kSmbus, SelectSmbus}, {"io", Space::kIo, SelectIoPort}, {"mmio", Space::kMmio, 0},
};

// Default MMIO flags: a read performs the load; a write is bracketed by CR39 like a read.
constexpr BYTE kDefaultReadFlags = kMmioPerformRead;
constexpr BYTE kDefaultWriteFlags = kMmioOpenBeforeWrite | kMmioCloseAfterWrite;

const SpaceName* FindSpace(Space space) {
  for (const SpaceName& entry : kSpaces) {
    if (entry.space == space) return &entry;
  }
  return nullptr;
}

std::string Hex(unsigned long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

// A refusal quotes at most this much of a word: a 40 MB word of NULs stays one short line.
constexpr std::size_t kQuotedWordBytes = 32;

std::string Quoted(const std::string& word) {
  return word.size() <= kQuotedWordBytes ? word : word.substr(0, kQuotedWordBytes) + "...";
}

// A number by the kit's one rule (decimal, 0x hexadecimal, 0 octal) no larger than `max`.
bool ParseNumber(const std::string& word, const char* what, unsigned long max, DWORD& value, std::string& error) {
  unsigned long long number = 0;
  const dispkit::NumberStatus status = dispkit::ParseCNumber(word, max, number);
  if (status != dispkit::NumberStatus::kOk) {
    error = dispkit::DescribeNumberRefusal(status, what, Quoted(word), max);
    return false;
  }
  value = static_cast<DWORD>(number);
  return true;
}

bool ParseHexBytes(const std::vector<std::string>& words, std::size_t first, std::vector<BYTE>& bytes,
                   std::string& error) {
  for (std::size_t i = first; i < words.size(); ++i) {
    std::string digits = words[i];
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    const bool hex = !digits.empty() && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex || (digits.size() > 2 && digits.size() % 2 != 0)) {
      error = "'" + Quoted(words[i]) + "' is not hexadecimal bytes (HH, or an even run of digits)";
      return false;
    }
    if (digits.size() <= 2) {
      bytes.push_back(static_cast<BYTE>(std::strtoul(digits.c_str(), nullptr, 16)));
      continue;
    }
    for (std::size_t at = 0; at < digits.size(); at += 2) {
      bytes.push_back(static_cast<BYTE>(std::strtoul(digits.substr(at, 2).c_str(), nullptr, 16)));
    }
  }
  return true;
}

bool WantCount(const std::vector<std::string>& words, std::size_t count, const char* usage, std::string& error) {
  if (words.size() == count) return true;
  error = std::string("usage: ") + usage;
  return false;
}

bool ParseIdentity(const std::string& word, DWORD& identity, std::string& error) {
  if (!ParseNumber(word, "identity word", 0xFFFFFFFF, identity, error)) return false;
  if (identity == 0 || identity == 0xFFFFFFFF) {
    error = "identity word " + Quoted(word) + " names no device (0 and 0xffffffff are what empty slots read)";
    return false;
  }
  return true;
}

bool ParseAccess(std::vector<std::string> words, bool write, DeskCommand& command, std::string& error) {
  const char* usage =
      write ? "write sr|cr|gr|smbus INDEX VALUE | write io PORT VALUE | write mmio OFFSET VALUE [--flags F]"
            : "read sr|cr|gr|smbus INDEX | read io PORT | read mmio OFFSET [--flags F]";
  command.verb = write ? Verb::kWrite : Verb::kRead;
  if (words.size() < 2) return WantCount(words, 0, usage, error);
  const SpaceName* space = nullptr;
  for (const SpaceName& entry : kSpaces) {
    if (words[1] == entry.name) space = &entry;
  }
  if (space == nullptr) {
    error = "unknown register space '" + Quoted(words[1]) + "' (sr, cr, gr, smbus, io or mmio)";
    return false;
  }
  command.space = space->space;
  if (command.space == Space::kMmio) {
    command.flags = write ? kDefaultWriteFlags : kDefaultReadFlags;
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (words[i] != "--flags") continue;
      DWORD flags = 0;
      if (i + 1 >= words.size()) return WantCount(words, 0, usage, error);
      if (!ParseNumber(words[i + 1], "flags", 0xFF, flags, error)) return false;
      command.flags = static_cast<BYTE>(flags);
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i), words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  }
  if (!WantCount(words, write ? 4 : 3, usage, error)) return false;
  const bool io = command.space == Space::kIo, mmio = command.space == Space::kMmio;
  const unsigned long address_max = io ? 0xFFFF : mmio ? 0xFFFFFFFF : 0xFF;
  if (!ParseNumber(words[2], io ? "port" : mmio ? "offset" : "index", address_max, command.address, error))
    return false;
  return !write || ParseNumber(words[3], "value", mmio ? 0xFFFFFFFF : 0xFF, command.value, error);
}

bool ParseDump(const std::vector<std::string>& words, DeskCommand& command, std::string& error) {
  command.verb = Verb::kDump;
  if (!WantCount(words, 2, "dump sr|cr|gr|smbus", error)) return false;
  for (const SpaceName& entry : kSpaces) {
    if (words[1] == entry.name && entry.space != Space::kIo && entry.space != Space::kMmio) {
      command.space = entry.space;
      return true;
    }
  }
  error = "unknown register space '" + Quoted(words[1]) + "' to dump (sr, cr, gr or smbus)";
  return false;
}

bool ParsePci(const std::vector<std::string>& words, DeskCommand& command, std::string& error) {
  const std::string what = words.size() > 1 ? words[1] : "";
  if (what == "add" || what == "dump") {
    command.verb = what == "add" ? Verb::kPciAdd : Verb::kPciDump;
    return WantCount(words, 3, what == "add" ? "pci add ID" : "pci dump ID", error) &&
           ParseIdentity(words[2], command.address, error);
  }
  if (what == "read" || what == "write") {
    const bool write = what == "write";
    command.verb = write ? Verb::kPciWrite : Verb::kPciRead;
    return WantCount(words, write ? 5 : 4, write ? "pci write ID OFFSET VALUE" : "pci read ID OFFSET", error) &&
           ParseIdentity(words[2], command.address, error) &&
           ParseNumber(words[3], "offset", 0xFF, command.offset, error) &&
           (!write || ParseNumber(words[4], "value", 0xFF, command.value, error));
  }
  error = "usage: pci add ID | pci read ID OFFSET | pci write ID OFFSET VALUE | pci dump ID";
  return false;
}

bool ParseRaw(const std::vector<std::string>& words, DeskCommand& command, std::string& error) {
  command.verb = Verb::kRaw;
  if (words.size() < 2) return WantCount(words, 0, "raw CMD [HEX...]", error);
  if (!ParseNumber(words[1], "command word", 0xFFFFFFFF, command.address, error)) return false;
  if (!ParseHexBytes(words, 2, command.data, error)) return false;
  // Commands 3 and 6 take a request and a block, zero-padded here; the others take nothing.
  const std::size_t size = command.address == CmdLoadRequest ? kRequestSize
                           : command.address == CmdAddDevice ? kBlockSize
                                                             : 0;
  if (command.data.size() > size) {
    error =
        "command " + Quoted(words[1]) + " takes " + (size ? "at most " + std::to_string(size) + " bytes" : "no data");
    return false;
  }
  command.data.resize(size, 0);
  return true;
}

// ---- Output ----

std::string JsonLine(const std::string& fields) { return "{" + fields + "}\n"; }

// One result line of printf's `format` with one or two numbers.
std::string Line(const char* format, unsigned a, unsigned b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// A JSON string's content: quotes, backslashes and control characters escaped.
std::string JsonEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string JsonField(const char* name, const std::string& text) {
  return "\"" + std::string(name) + "\":\"" + JsonEscaped(text) + "\"";
}
std::string JsonField(const char* name, unsigned long number) {
  return "\"" + std::string(name) + "\":" + std::to_string(number);
}

std::string HexBytes(const BYTE* bytes, std::size_t count, const char* separator) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    if (i) text += separator;
    text += pair;
  }
  return text;
}

// The JSON fields that name what a read or write reached.
std::string TargetFields(const DeskCommand& command) {
  if (command.space == Space::kIo) return JsonField("space", "io") + "," + JsonField("port", command.address);
  if (command.space == Space::kMmio) {
    return JsonField("space", "mmio") + "," + JsonField("offset", command.address) + "," +
           JsonField("flags", command.flags);
  }
  return JsonField("space", FindSpace(command.space)->name) + "," + JsonField("index", command.address);
}

Outcome Refuse(DeskSession& session, const std::string& reason) {
  session.error = reason;
  return Outcome::kRefused;
}

Outcome RunAccess(DeskSession& session, const DeskCommand& command, bool json, std::string& out) {
  const bool write = command.verb == Verb::kWrite;
  Request request{};
  if (command.space == Space::kMmio) {
    DWORD size = 0;
    if (Outcome known = WindowSize(session, size); known != Outcome::kDone) return known;
    // The agent would answer a read with the request as sent, its 0 looking like a value read.
    if (size == 0)
      return Refuse(session, "the agent has no register window (it found no graphics device): MMIO reaches nothing");
    const unsigned long long end = static_cast<unsigned long long>(command.address) +
                                   ((command.flags & kMmioHighBlock) ? kMmioHighBlockOffset : 0) + 4;
    if (end > size) {
      return Refuse(session, "mmio offset " + Hex(command.address) +
                                 ((command.flags & kMmioHighBlock) ? " (+0x2100)" : "") +
                                 " lies outside the register window (" + Hex(size) + " bytes)");
    }
    request = MmioRequest(command.address, command.value, command.flags, write);
  } else if (command.space == Space::kIo) {
    request = IoRequest(static_cast<WORD>(command.address), static_cast<BYTE>(command.value), write);
  } else {
    request = BankedRequest(FindSpace(command.space)->selector, static_cast<BYTE>(command.address),
                            static_cast<BYTE>(command.value), write);
  }
  const char* verb = write ? "write" : "read";
  if (write) {
    if (Outcome sent = WriteRequest(session, request); sent != Outcome::kDone) return sent;
    if (json)
      out +=
          JsonLine(JsonField("command", verb) + "," + TargetFields(command) + "," + JsonField("value", command.value));
    return Outcome::kDone;
  }
  Request reply{};
  if (Outcome read = ReadRequest(session, request, reply); read != Outcome::kDone) return read;
  const bool mmio = command.space == Space::kMmio;
  const DWORD value = mmio ? LoadDword(reply.data() + kMmioValueOffset)
                           : reply[command.space == Space::kIo ? kIoValueOffset : kBankValueOffset];
  out += json ? JsonLine(JsonField("command", verb) + "," + TargetFields(command) + "," + JsonField("value", value))
              : Line(mmio ? "0x%08x\n" : "0x%02x\n", value);
  return Outcome::kDone;
}

Outcome RunDump(DeskSession& session, const DeskCommand& command, bool json, std::string& out) {
  const SpaceName* space = FindSpace(command.space);
  BYTE values[256] = {};
  if (Outcome read = ReadAllRegisters(session, space->selector, values); read != Outcome::kDone) return read;
  if (json) {
    std::string list;
    for (const BYTE value : values) list += (list.empty() ? "" : ",") + std::to_string(value);
    out +=
        JsonLine(JsonField("command", "dump") + "," + JsonField("space", space->name) + ",\"values\":[" + list + "]");
  } else {
    out += dispkit::FormatRegisterGrid(values);
  }
  return Outcome::kDone;
}

Outcome RunPci(DeskSession& session, const DeskCommand& command, bool json, std::string& out) {
  const DWORD identity = command.address;
  const std::string id_field = JsonField("id", identity);
  if (Outcome known = RegisterDevice(session, identity); known != Outcome::kDone) return known;
  switch (command.verb) {
    case Verb::kPciAdd:
      if (json) out += JsonLine(JsonField("command", "pci add") + "," + id_field + "," + "\"registered\":true");
      return Outcome::kDone;
    case Verb::kPciRead: {
      Request reply{};
      const Outcome read =
          ReadRequest(session, PciRequest(identity, static_cast<BYTE>(command.offset), 0, false), reply);
      if (read != Outcome::kDone) return read;
      if (json) {
        out += JsonLine(JsonField("command", "pci read") + "," + id_field + "," + JsonField("offset", command.offset) +
                        "," + JsonField("value", reply[kPciValueOffset]));
      } else {
        out += Line("0x%02x\n", reply[kPciValueOffset]);
      }
      return Outcome::kDone;
    }
    case Verb::kPciWrite: {
      const Outcome sent = WriteRequest(
          session, PciRequest(identity, static_cast<BYTE>(command.offset), static_cast<BYTE>(command.value), true));
      if (sent == Outcome::kDone && json) {
        out += JsonLine(JsonField("command", "pci write") + "," + id_field + "," + JsonField("offset", command.offset) +
                        "," + JsonField("value", command.value));
      }
      return sent;
    }
    default: {
      std::array<BYTE, kConfigSpaceSize> config{};
      if (Outcome dumped = DumpConfig(session, identity, config); dumped != Outcome::kDone) return dumped;
      if (json) {
        out += JsonLine(JsonField("command", "pci dump") + "," + id_field + "," +
                        JsonField("config", HexBytes(config.data(), config.size(), "")));
      } else {
        out += FormatLspciDump(config);
      }
      return Outcome::kDone;
    }
  }
}

}  // namespace

std::vector<std::vector<std::string>> SplitCommands(const std::string& line) {
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) commands.back().push_back(word);
    word.clear();
  };
  for (const char c : line) {
    if (c == '#') break;
    if (c == ';') {
      end_word();
      commands.emplace_back();
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      end_word();
    } else {
      word += c;
    }
  }
  end_word();
  std::erase_if(commands, [](const std::vector<std::string>& words) { return words.empty(); });
  return commands;
}

namespace {

bool ParseWords(const std::vector<std::string>& words, DeskCommand& command, std::string& error) {
  const std::string verb = words.empty() ? "" : words[0];
  if (verb == "identity") {
    command.verb = Verb::kIdentity;
    return WantCount(words, 1, "identity", error);
  }
  if (verb == "read" || verb == "write") return ParseAccess(words, verb == "write", command, error);
  if (verb == "dump") return ParseDump(words, command, error);
  if (verb == "pci") return ParsePci(words, command, error);
  if (verb == "raw") return ParseRaw(words, command, error);
  if (verb == "quit" || verb == "exit") {
    command.verb = Verb::kQuit;
    return WantCount(words, 1, "quit", error);
  }
  if (verb == "help") {
    command.verb = Verb::kHelp;
    return true;
  }
  error = "unknown command '" + Quoted(verb) + "' (help lists the commands)";
  return false;
}

}  // namespace

bool ParseCommand(const std::vector<std::string>& words, DeskCommand& command, std::string& error) {
  command = DeskCommand{};
  if (ParseWords(words, command, error)) return true;
  // The refusal quotes the line's own words: their control bytes (a binary file read as
  // commands) are shown escaped, so it stays one readable line.
  error = dispkit::ShowControlBytes(error, std::string::npos);
  return false;
}

const char* CommandHelp() {
  return "commands:\n"
         "  identity                               graphics family and identity word\n"
         "  read sr|cr|gr|smbus INDEX              one register (0x%02x)\n"
         "  write sr|cr|gr|smbus INDEX VALUE       write one register\n"
         "  dump sr|cr|gr|smbus                    all 256 registers as i2cdump's grid\n"
         "  read io PORT                           one I/O port byte\n"
         "  write io PORT VALUE                    write one I/O port byte\n"
         "  read mmio OFFSET [--flags F]           one dword of the register window (0x%08x); F defaults to 0x04\n"
         "  write mmio OFFSET VALUE [--flags F]    F defaults to 0x03 (CR39 = 0x05 before, 0x04 after)\n"
         "  pci add ID                             register the PCI function with identity word ID\n"
         "  pci read ID OFFSET                     one configuration byte\n"
         "  pci write ID OFFSET VALUE              write one configuration byte\n"
         "  pci dump ID                            the configuration space as lspci -xxx prints it\n"
         "  raw CMD [HEX...]                       one command word with its data; prints the reply bytes\n"
         "  help                                   this list\n"
         "  quit                                   end the session (the agent exits)\n";
}

namespace {

// A JSON reader of the output takes the list as one string rather than stumbling on plain lines.
std::string HelpText(bool json) {
  return json ? JsonLine(JsonField("command", "help") + "," + JsonField("text", CommandHelp())) : CommandHelp();
}

}  // namespace

void PrintHelp(std::FILE* out, bool json) { std::fputs(HelpText(json).c_str(), out); }

std::string FormatLspciDump(const std::array<BYTE, kConfigSpaceSize>& config) {
  // The heading as lspci -n prints it: class, vendor:device, the revision when not 0. The
  // agent does not report where the function sits, so the dump names slot 00:00.0.
  char line[80];
  std::snprintf(line, sizeof line, "00:00.0 %02x%02x: %04x:%04x", config[0x0B], config[0x0A], LoadWord(config.data()),
                LoadWord(config.data() + 2));
  std::string text = line;
  if (config[0x08] != 0) {
    std::snprintf(line, sizeof line, " (rev %02x)", config[0x08]);
    text += line;
  }
  text += "\n";
  for (std::size_t row = 0; row < config.size(); row += 16) {
    std::snprintf(line, sizeof line, "%02zx: ", row);
    text += line + HexBytes(config.data() + row, 16, " ") + "\n";
  }
  return text + "\n";
}

namespace {

// One command's exchanges; its result goes to `out`.
Outcome CarryOut(DeskSession& session, const DeskCommand& command, bool json, std::string& out) {
  switch (command.verb) {
    case Verb::kIdentity: {
      DWORD family = 0, identity = 0;
      const Outcome outcome = GetIdentity(session, family, identity);
      if (outcome != Outcome::kDone) return outcome;
      out += json ? JsonLine(JsonField("command", "identity") + "," + JsonField("family", family) + "," +
                             JsonField("identity", identity))
                  : Line("family=%u identity=0x%08x\n", family, identity);
      return outcome;
    }
    case Verb::kRead:
    case Verb::kWrite: return RunAccess(session, command, json, out);
    case Verb::kDump: return RunDump(session, command, json, out);
    case Verb::kPciAdd:
    case Verb::kPciRead:
    case Verb::kPciWrite:
    case Verb::kPciDump: return RunPci(session, command, json, out);
    case Verb::kRaw:
    case Verb::kQuit: {
      const bool quit = command.verb == Verb::kQuit;
      std::vector<BYTE> reply;
      const Outcome outcome = RawCommand(session, quit ? CmdQuit : command.address, command.data, reply);
      if (outcome != Outcome::kDone) return outcome;
      if (quit) {
        if (json) out += JsonLine(JsonField("command", "quit"));
      } else if (json) {
        out += JsonLine(JsonField("command", "raw") + "," + JsonField("cmd", command.address) + "," +
                        JsonField("reply", HexBytes(reply.data(), reply.size(), "")));
      } else if (!reply.empty()) {
        out += HexBytes(reply.data(), reply.size(), " ") + "\n";
      }
      return outcome;
    }
    case Verb::kHelp: out += HelpText(json); return Outcome::kDone;
  }
  return Outcome::kDone;
}

}  // namespace

Outcome RunCommand(DeskSession& session, const DeskCommand& command, bool json, std::string& out) {
  const std::uint64_t sends = session.sends, answers = session.answers;
  std::string result;
  const Outcome outcome = CarryOut(session, command, json, result);
  // An answer confirms everything that went out before it, whatever became of this command.
  if (session.answers != answers) {
    out += session.unconfirmed;
    session.unconfirmed.clear();
  }
  // A result whose command went out after the last answer waits for the next one, or for the
  // agent's end of the stream; so does every result after it, to keep their order.
  if ((session.sends != sends && session.unanswered) || !session.unconfirmed.empty()) {
    session.unconfirmed += result;
  } else {
    out += result;
  }
  return outcome;
}

Outcome RunCommand(DeskSession& session, const DeskCommand& command, bool json, std::FILE* out) {
  std::string text;
  const Outcome outcome = RunCommand(session, command, json, text);
  std::fputs(text.c_str(), out);
  return outcome;
}

bool FinishSession(DeskSession& session, std::string& out) {
  const bool confirmed = EndSession(session);
  if (confirmed) out += session.unconfirmed;
  session.unconfirmed.clear();
  return confirmed;
}

bool FinishSession(DeskSession& session, std::FILE* out) {
  std::string text;
  const bool confirmed = FinishSession(session, text);
  std::fputs(text.c_str(), out);
  return confirmed;
}

SessionRun RunSession(DeskSession& session, const std::vector<NumberedCommand>& commands, bool json,
                      const std::function<void(const std::string&)>& emit) {
  SessionRun run;
  std::string text;
  for (const NumberedCommand& numbered : commands) {
    const Outcome outcome = RunCommand(session, numbered.command, json, text);
    if (!text.empty()) emit(text);
    text.clear();
    if (outcome != Outcome::kDone) {
      run.failed = true;
      run.line = numbered.line;
      run.error = session.error;
      EndSession(session);  // the failure is told; what waited for the agent stays unprinted
      return run;
    }
    ++run.commands;
    if (session.ended) break;  // quit, or raw 7
  }
  run.confirmed = FinishSession(session, text);
  if (!text.empty()) emit(text);
  return run;
}

std::string JsonError(const std::string& reason, std::size_t line) {
  return "{" + JsonField("error", reason) + (line > 0 ? "," + JsonField("line", line) : "") + "}\n";
}

}  // namespace regdesk
