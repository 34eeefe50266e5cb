// vboard: the board as a whole: init, reset, show, fault, set-answer and set-busy-reads.
// SPDX-License-Identifier: MIT
#include "vboard.h"

namespace vboard {

int CommandInit(const VboardOptions& options) {
  NeedArgs(options, 0, "init [--profile family0|family1] [--force] [--new-registry]");
  Profile profile;
  if (!ParseProfile(options.profile, profile)) {
    Refuse(kExitBadInput, "unknown profile \"" + options.profile + "\" (family0 or family1)");
  }
  std::string error;
  if (!InitBoard(options.board_dir, profile, options.force, error)) Refuse(kExitFailure, error);
  if (options.new_registry && !dispkit::RegistryCreateDefault(options.board_dir + "/registry.reg", true, error)) {
    Refuse(kExitFailure, error);
  }
  if (options.json) {
    PrintJson(
        JsonLine().Text("command", "init").Text("board", options.board_dir).Text("profile", ProfileName(profile)));
  } else {
    std::cout << "board " << options.board_dir << " (" << ProfileName(profile) << ")\n";
  }
  return 0;
}

int CommandReset(const VboardOptions& options) {
  NeedArgs(options, 0, "reset");
  BoardImage image;
  OpenBoard(options, image);
  image.Reset();
  return 0;
}

// The fault lines ("NAME on", "tvout-version 0x3b", "smbus-device-absent 0x21 0x60") as one JSON object.
std::string FaultsJson(const std::string& described) {
  JsonLine faults;
  std::istringstream lines(described);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) faults.Text(line.substr(0, space).c_str(), line.substr(space + 1));
  }
  return faults.Object();
}

void ShowJson(BoardImage& image) {
  JsonLine show;
  show.Text("command", "show").Text("board", image.Dir()).Text("profile", ProfileName(image.GetProfile()));
  if (const std::uint32_t size = image.MmioSize(); size != 0) {
    show.Raw("mmio", JsonLine().Number("base", image.MmioBase()).Number("size", size).Object());
  } else {
    show.Raw("mmio", "null");
  }
  std::string pci = "[";
  for (const PciFunctionInfo& function : image.PciFunctions())
    pci += (pci.size() > 1 ? "," : "") + PciListJson(function);
  show.Raw("pci", pci + "]");
  show.Raw("faults", FaultsJson(image.DescribeFaults()));
  const BoardSettings settings = image.GetSettings();
  show.Raw("settings", JsonLine()
                           .Number("answer-word", settings.answer_word)
                           .Number("smbus-busy-reads", settings.smbus_busy_reads)
                           .Object());
  std::string escapes = "[";
  for (const EscapeRecord& escape : image.LastEscapes()) {
    std::string words = "[";
    for (std::size_t i = 0; i < escape.request.size(); ++i) words += (i ? "," : "") + std::to_string(escape.request[i]);
    escapes += (escapes.size() > 1 ? "," : "") + JsonLine()
                                                     .Number("code", static_cast<unsigned>(escape.code))
                                                     .Raw("request", words + "]")
                                                     .Flag("ok", escape.succeeded)
                                                     .Object();
  }
  show.Raw("escapes", escapes + "]");
  PrintJson(show);
}

int CommandShow(const VboardOptions& options) {
  NeedArgs(options, 0, "show");
  BoardImage image;
  OpenBoard(options, image);
  if (options.json) {
    ShowJson(image);
    return 0;
  }
  std::cout << "board " << image.Dir() << "\n";
  std::cout << "profile " << ProfileName(image.GetProfile()) << "\n";
  const std::uint32_t size = image.MmioSize();
  if (size) {
    char line[96];
    std::snprintf(line, sizeof line, "mmio 0x%08llx %u KiB\n", static_cast<unsigned long long>(image.MmioBase()),
                  size / 1024);
    std::cout << line;
  } else {
    std::cout << "mmio none (no graphics device of the profile's family)\n";
  }
  std::cout << "pci (address, identity word, class):\n";
  for (const PciFunctionInfo& function : image.PciFunctions()) std::cout << "  " << PciListLine(function) << "\n";
  std::cout << "faults:\n";
  std::istringstream faults(image.DescribeFaults());
  for (std::string line; std::getline(faults, line);) std::cout << "  " << line << "\n";
  const BoardSettings settings = image.GetSettings();
  std::cout << "settings:\n  answer-word " << Hex32(settings.answer_word) << "\n  smbus-busy-reads "
            << settings.smbus_busy_reads << "\n";
  const std::vector<EscapeRecord> escapes = image.LastEscapes();
  std::cout << "last escapes:" << (escapes.empty() ? " none" : "") << "\n";
  for (const EscapeRecord& escape : escapes) {
    std::cout << "  escape " << escape.code;
    for (std::size_t i = 0; i < escape.request.size(); ++i) {
      std::cout << (i ? "," : " ") << Hex32(escape.request[i]);
    }
    std::cout << (escape.succeeded ? " ok" : " fail") << "\n";
  }
  return 0;
}

int CommandFault(const VboardOptions& options) {
  if (options.args.size() == 1 && options.args[0] == "list") {
    BoardImage image;
    OpenBoard(options, image);
    if (options.json) {
      PrintJson(JsonLine().Text("command", "fault list").Raw("faults", FaultsJson(image.DescribeFaults())));
    } else {
      std::cout << image.DescribeFaults();
    }
    return 0;
  }
  if (options.args.size() != 2) Refuse(kExitBadInput, "usage: vboard fault list | vboard fault NAME on|off|VALUE");
  const FaultInfo* fault = FindFault(options.args[0]);
  if (!fault) {
    std::string names;
    for (const FaultInfo& known : kFaults) names += std::string(names.empty() ? "" : ", ") + known.name;
    Refuse(kExitBadInput, "unknown fault \"" + options.args[0] + "\" (" + names + ")");
  }
  const std::string& state = options.args[1];
  bool on = state != "off";
  unsigned value = 0;
  if (fault->takes_value && on) {
    value = static_cast<unsigned>(ParseNumber(state, 0xFF, std::string(fault->name) + " value"));
  } else if (!fault->takes_value && state != "on" && state != "off") {
    Refuse(kExitBadInput, std::string("fault ") + fault->name + " is on or off, not \"" + state + "\"");
  }
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  if (!image.SetFault(fault->name, on, value, error)) Refuse(kExitBadInput, error);
  return 0;
}

int CommandSetAnswer(const VboardOptions& options) {
  NeedArgs(options, 1, "set-answer VALUE");
  const auto value = static_cast<std::uint32_t>(ParseNumber(options.args[0], 0xFFFFFFFF, "answer word"));
  BoardImage image;
  OpenBoard(options, image);
  image.SetAnswerWord(value);
  return 0;
}

int CommandSetBusyReads(const VboardOptions& options) {
  NeedArgs(options, 1, "set-busy-reads COUNT");
  const auto reads = static_cast<unsigned>(ParseNumber(options.args[0], 0xFFFFFFFF, "count"));
  BoardImage image;
  OpenBoard(options, image);
  image.SetSmbusBusyReads(reads);
  return 0;
}

}  // namespace vboard
