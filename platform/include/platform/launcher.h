// The programs' common start: platform options, backends, then the program's WinMain.
// SPDX-License-Identifier: MIT
#pragma once

#include <span>

#include "platform/backend.h"

namespace dispkit {

// An option of the program's own that the launcher hands on as a setting of its environment,
// for a library the program loads to read (regagent's --name is the transport's CETLSTUB_NAME).
struct SettingOption {
  const char* name;      // "--name"
  const char* value;     // its placeholder for --help, "NAME"
  const char* help;      // --help's line
  const char* variable;  // "CETLSTUB_NAME"
};

struct ProgramInfo {
  const char* name;       // "zanrik"
  const char* summary;    // one line for --help
  bool has_dialog;        // takes --script
  const void* resources;  // the program's compiled resources (its HINSTANCE), or null
  // The program's own settings for --help's environment list, one "NAME  meaning" a line
  // (regagent's transport settings); null when it reads none beyond the launcher's.
  const char* environment;
  // Options handed on as environment settings (none by default).
  std::span<const SettingOption> settings{};
};

// The whole of a program's main: reads --board, --backend, --yes, --force, --script, --trace,
// --help, --version, sets up the chosen backend of `backends` (the first is the default),
// the registry, trace and dialog front-end, runs WinMain and returns its result. A launcher
// error prints one line and returns 2; a backend's refusal returns the code it gives.
int LaunchProgram(int argc, char** argv, const ProgramInfo& program, BackendTable backends);

}  // namespace dispkit
