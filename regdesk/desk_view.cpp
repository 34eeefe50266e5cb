// regdesk view: each read and write of the window is a command of the desk's language, run on the session as typed.
// SPDX-License-Identifier: MIT
//
// Going through RunCommand keeps the view to what the desk confirms: a write is seen only in
// the answer of the read after it, and a cut session fails the read that finds it.
#include "regdesk/desk_view.h"

#include <cstdio>
#include <cstdlib>

#include "regdesk/desk_commands.h"

namespace regdesk {
namespace {

using dispkit::view::kNoValue;
using dispkit::view::RegisterGrid;

constexpr unsigned kCrSerialBus = 0xA0;
constexpr unsigned kSmbusHostPorts = 0x5000;
constexpr const char* kViewUsage = "usage: regdesk view [--interval MS] [--png FILE] [pci ID]...";

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The number after `"name":` in a JSON line; -1 when there is none.
long NumberField(const std::string& line, const std::string& name) {
  const std::size_t at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + name.size() + 3, nullptr, 10);
}

class DeskSource : public dispkit::view::RegisterSource {
 public:
  enum class Kind { kDump, kReads, kPorts, kPci };
  struct Entry {
    Kind kind = Kind::kDump;
    std::string space;  // sr, cr, gr, smbus
    DWORD identity = 0;
    RegisterGrid grid;
    std::vector<DeskCommand> reads;  // kReads, kPorts: each register's read command, parsed once
  };

  DeskSource(DeskSession& session, const DeskView& view) : session_(session) {
    Add(Kind::kDump, "sr", {"Display controller", "SR  0x3C4/0x3C5", 256, 0, {}, true, {}});
    Entry& cr = Add(Kind::kReads, "cr", {"Display controller", "CR  0x3D4/0x3D5", 256, 0, {}, true, {}});
    cr.grid.unpolled.resize(256);
    cr.grid.unpolled[kCrSerialBus] = dispkit::view::kSerialLinesUnpolled;
    Add(Kind::kDump, "gr", {"Display controller", "GR  0x3CE/0x3CF", 256, 0, {}, true, {}});
    Add(Kind::kDump, "smbus", {"SMBus", "device 0x20  (a transaction on the host each)", 256, 0, {}, true, {}});
    Entry& host = Add(Kind::kPorts, "io", {"SMBus", "host  0x5000-0x5007", 8, kSmbusHostPorts, {}, true, {}});
    host.grid.unpolled = {dispkit::view::kSmbusStatusUnpolled,
                          "no register at 0x5001",
                          dispkit::view::kSmbusControlUnpolled,
                          "",
                          "",
                          "",
                          "",
                          dispkit::view::kSmbusBlockUnpolled};
    std::vector<DWORD> functions = view.functions;
    if (functions.empty()) {
      const long identity = NumberField(Run("identity"), "identity");
      if (identity > 0) functions.push_back(static_cast<DWORD>(identity));
    }
    for (const DWORD identity : functions) {
      Entry& pci =
          Add(Kind::kPci, "pci", {"PCI", "0x" + Hex(identity, 8) + "  configuration space", 256, 0, {}, false, {}});
      pci.identity = identity;
    }
  }

  ~DeskSource() override {
    if (out_ != nullptr) std::fclose(out_);
    std::free(text_);
  }
  DeskSource(const DeskSource&) = delete;
  DeskSource& operator=(const DeskSource&) = delete;

  std::vector<RegisterGrid> Grids() override {
    std::vector<RegisterGrid> grids;
    for (const Entry& entry : entries_) grids.push_back(entry.grid);
    return grids;
  }

  bool Read(std::size_t grid, std::vector<int>& values, std::string& error) override {
    const Entry& entry = entries_[grid];
    values.assign(entry.grid.count, kNoValue);
    switch (entry.kind) {
      case Kind::kDump: {
        const std::string line = Run("dump " + entry.space);
        std::size_t at = line.find("\"values\":[");
        for (unsigned reg = 0; at != std::string::npos && reg < 256; ++reg) {
          at = at + (reg == 0 ? 10 : 1);
          values[reg] = static_cast<int>(std::strtol(line.c_str() + at, nullptr, 10));
          at = line.find(',', at);
        }
        break;
      }
      case Kind::kReads:
      case Kind::kPorts:
        for (unsigned reg = 0; reg < entry.grid.count; ++reg) {
          if (!entry.grid.Unpolled(reg).empty()) continue;
          const long value = NumberField(Run(entry.reads[reg]), "value");
          if (value >= 0) values[reg] = static_cast<int>(value);
          if (lost_) break;
        }
        break;
      case Kind::kPci: {
        const std::string line = Run("pci dump 0x" + Hex(entry.identity, 8));
        const std::size_t at = line.find("\"config\":\"");
        for (unsigned reg = 0; at != std::string::npos && at + 10 + reg * 2 + 2 <= line.size() && reg < 256; ++reg) {
          values[reg] = static_cast<int>(std::strtol(line.substr(at + 10 + reg * 2, 2).c_str(), nullptr, 16));
        }
        break;
      }
    }
    if (lost_) error = lost_error_;
    return !lost_;
  }

  bool Write(std::size_t grid, unsigned reg, std::uint8_t value, std::string& error) override {
    const Entry& entry = entries_[grid];
    if (entry.kind == Kind::kPci) {
      error = "the view does not write configuration space";
      return false;
    }
    Run("write " + entry.space + " 0x" + Hex(entry.grid.first + reg, 2) + " 0x" + Hex(value, 2));
    error = last_error_;
    return last_error_.empty();
  }

  std::string Key(std::size_t grid, unsigned reg) override {
    const Entry& entry = entries_[grid];
    switch (entry.kind) {
      case Kind::kDump:
      case Kind::kReads: {
        std::string key = entry.space == "smbus" ? "smbus:20:" + Hex(reg, 2) : entry.space + Hex(reg, 2);
        for (char& c : key) c = entry.space == "smbus" ? c : static_cast<char>(std::toupper(c));
        return key;
      }
      case Kind::kPorts: return "port:" + Hex(entry.grid.first + reg, 4);
      case Kind::kPci: return "pci:" + Hex(entry.identity, 8) + ":" + Hex(reg, 2);
    }
    return "";
  }

 private:
  Entry& Add(Kind kind, const std::string& space, RegisterGrid grid) {
    Entry entry;
    entry.kind = kind;
    entry.space = space;
    entry.grid = std::move(grid);
    if (kind == Kind::kReads || kind == Kind::kPorts) {
      entry.reads.resize(entry.grid.count);
      for (unsigned reg = 0; reg < entry.grid.count; ++reg) {
        std::string ignored;
        ParseCommand({"read", space, std::to_string(entry.grid.first + reg)}, entry.reads[reg], ignored);
      }
    }
    entries_.push_back(std::move(entry));
    return entries_.back();
  }

  // One command line run on the session as regdesk runs a typed one: the last JSON line it
  // printed. A refusal is kept in last_error_; a failed stream ends the source.
  std::string Run(const std::string& line) {
    DeskCommand command;
    const auto words = SplitCommands(line);
    last_error_.clear();
    if (words.empty() || !ParseCommand(words[0], command, last_error_)) return "";
    return Run(command);
  }
  std::string Run(const DeskCommand& command) {
    last_error_.clear();
    if (lost_) return "";
    // One stream for every answer, written again from its start each time.
    if (out_ == nullptr) out_ = open_memstream(&text_, &size_);
    if (out_ == nullptr || fseeko(out_, 0, SEEK_SET) != 0) {
      last_error_ = "no memory for an answer";
      return "";
    }
    const Outcome outcome = RunCommand(session_, command, true, out_);
    std::fflush(out_);
    std::string printed(text_, size_);
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    printed.erase(0, printed.rfind('\n') + 1);
    if (outcome == Outcome::kStreamFailed || session_.ended) {
      lost_ = true;
      lost_error_ = session_.error.empty() ? "the session has ended" : session_.error;
    } else if (outcome == Outcome::kRefused) {
      last_error_ = session_.error;
    }
    return printed;
  }

  DeskSession& session_;
  std::vector<Entry> entries_;
  bool lost_ = false;
  std::string lost_error_, last_error_;
  std::FILE* out_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

bool ParseDeskView(const std::vector<std::string>& words, DeskView& view, std::string& error) {
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    const bool last = at + 1 == words.size();
    if (word == "--interval" && !last) {
      char* end = nullptr;
      const unsigned long ms = std::strtoul(words[at + 1].c_str(), &end, 0);
      if (words[at + 1].empty() || *end != '\0' || ms == 0 || ms > 3600000 || words[at + 1][0] == '-') {
        error = "view --interval: \"" + words[at + 1] + "\" is no number of milliseconds from 1 to 3600000";
        return false;
      }
      view.interval_ms = static_cast<unsigned>(ms);
      ++at;
    } else if (word == "--png" && !last) {
      view.png = words[++at];
      if (view.png.empty()) {
        error = "view --png needs a file name, not an empty one";
        return false;
      }
    } else if (word == "pci" && !last) {
      char* end = nullptr;
      const unsigned long long identity = std::strtoull(words[at + 1].c_str(), &end, 0);
      if (words[at + 1].empty() || *end != '\0' || identity > 0xFFFFFFFF || words[at + 1][0] == '-') {
        error = "view pci: \"" + words[at + 1] + "\" is no identity word";
        return false;
      }
      view.functions.push_back(static_cast<DWORD>(identity));
      ++at;
    } else {
      error = "view: \"" + word + "\" is no word of the view (" + kViewUsage + ")";
      return false;
    }
  }
  return true;
}

std::unique_ptr<dispkit::view::RegisterSource> MakeDeskViewSource(DeskSession& session, const DeskView& view) {
  return std::make_unique<DeskSource>(session, view);
}

int RunDeskView(DeskSession& session, const DeskView& view, const std::string& title, std::string& error) {
  const std::unique_ptr<dispkit::view::RegisterSource> source = MakeDeskViewSource(session, view);
  dispkit::view::ViewOptions options;
  options.program = "regdesk";
  options.title = title;
  options.interval_ms = view.interval_ms;
  options.png = view.png;
  return dispkit::view::RunRegisterView(*source, options, error);
}

}  // namespace regdesk
