// A fixture that runs the tuner's WinMain on a temporary virtual board from a script, with the trace kept.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/dialog_engine.h"
#include "platform/dialog_frontend.h"
#include "platform/registry_store.h"
#include "platform/resources.h"
#include "platform/trace.h"
#include "tests/support/virtual_board_test.h"
#include "zanrik/resources.h"
#include "zanrik/zanrik.h"

namespace dispkit::zanrik_test {

namespace fs = std::filesystem;

// What one run of the tuner left behind.
struct TunerRun {
  int exit_code = -1;
  std::string output;              // "message: ..." and dump lines
  std::vector<std::string> trace;  // every platform event, from the dialog's start
};

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The trace lines that script line `number` caused (after its "script N ..." line, up to the next).
inline std::vector<std::string> TraceOfScriptLine(const std::vector<std::string>& trace, int number) {
  const std::string marker = "script " + std::to_string(number) + " ";
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : trace) {
    if (line.rfind("script ", 0) == 0) {
      inside = line.rfind(marker, 0) == 0;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The lines without what the dialog showed (text, check and combo lines): the accesses and calls.
inline std::vector<std::string> WithoutShown(const std::vector<std::string>& trace) {
  std::vector<std::string> lines;
  for (const std::string& line : trace) {
    if (line.rfind("text ", 0) != 0 && line.rfind("check ", 0) != 0 && line.rfind("combo ", 0) != 0)
      lines.push_back(line);
  }
  return lines;
}

// What script line `number` caused at the ports, the registry and the debug output.
inline std::vector<std::string> AccessesOfScriptLine(const std::vector<std::string>& trace, int number) {
  return WithoutShown(TraceOfScriptLine(trace, number));
}

// The trace before the first script line: what the dialog's start did.
inline std::vector<std::string> TraceOfStart(const std::vector<std::string>& trace) {
  std::vector<std::string> lines;
  for (const std::string& line : trace) {
    if (line.rfind("script ", 0) == 0) break;
    lines.push_back(line);
  }
  return lines;
}

// Lines of tests/zanrik/expected/NAME; '#' lines are comments.
inline std::vector<std::string> ExpectedLines(const std::string& name) {
  std::ifstream in(std::string(DISPKIT_SOURCE_DIR) + "/tests/zanrik/expected/" + name);
  EXPECT_TRUE(in) << "missing expected file " << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The dump line of one control ("control 1019 static \"41\""), or "" when the output has none.
inline std::string DumpLine(const std::string& output, int id) {
  const std::string prefix = "control " + std::to_string(id) + " ";
  std::string found;
  for (const std::string& line : SplitLines(output)) {
    if (line.rfind(prefix, 0) == 0) found = line;  // the last dump wins
  }
  return found;
}

// A front-end that carries out a list of steps on the dialog, so that a case can change the board
// between two things the engineer does. Messages are recorded, not shown.
class StepsFrontEnd : public DialogFrontEnd {
 public:
  explicit StepsFrontEnd(std::vector<std::function<void(Dialog&)>> steps) : steps_(std::move(steps)) {}
  void RunModal(Dialog& dialog) override {
    for (auto& step : steps_) {
      if (dialog.ended()) return;
      step(dialog);
    }
    if (!dialog.ended()) dialog.CloseAtEndOfInput();
  }
  int ShowMessage(Dialog*, const std::wstring& text, const std::wstring&, UINT) override {
    messages.push_back(text);
    return IDOK;
  }
  std::vector<std::wstring> messages;

 private:
  std::vector<std::function<void(Dialog&)>> steps_;
};

class TunerTest : public test_support::VirtualBoardTest {
 public:
  void SetUp() override {
    VirtualBoardTest::SetUp();
    RegistryUseFile((dir / "registry.reg").string());
    Zanrik = ZanrikState{};
    SmbusBase = kDefaultSmbusBase;
  }

  // The table cases reach the board through the fixture.
  using VirtualBoardTest::dir;
  using VirtualBoardTest::image;

  // Runs the whole program (WinMain) with `script`; the dialog closes at its end.
  TunerRun Run(const std::string& script) {
    TunerRun run;
    TraceOpenMemory();
    SetDialogScriptForTest(script);
    run.exit_code = WinMain(ModuleHandle(kZanrikResources), nullptr, nullptr, 0);
    run.output = TakeDialogOutputForTest();
    run.trace = TraceTakeLines();
    TraceClose();
    return run;
  }

  // Runs WinMain with `steps` in place of a script; the trace is left to the case.
  int RunWithSteps(std::vector<std::function<void(Dialog&)>> steps) {
    SetFrontEnd(std::make_unique<StepsFrontEnd>(std::move(steps)));
    return WinMain(ModuleHandle(kZanrikResources), nullptr, nullptr, 0);
  }

  // A DWORD value of the display driver's key, as the registry holds it now; false when missing.
  bool QueryDriverValue(const wchar_t* name, DWORD& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Kavro", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return false;
    }
    DWORD type = 0, size = sizeof value;
    const LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }

  void SetDriverValue(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Kavro", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Takes a value out of the board's registry file, as an engineer editing it would.
  void RemoveDriverValue(const std::string& name) {
    const fs::path path = dir / "registry.reg";
    std::ifstream in(path);
    std::string text, line;
    bool removed = false;
    while (std::getline(in, line)) {
      if (line.rfind("\"" + name + "\"=", 0) == 0) {
        removed = true;
        continue;
      }
      text += line + "\n";
    }
    in.close();
    ASSERT_TRUE(removed) << name << " not in " << path;
    std::ofstream(path, std::ios::trunc) << text;
  }
};

}  // namespace dispkit::zanrik_test
