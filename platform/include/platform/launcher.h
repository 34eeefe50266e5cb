// The programs' common start: platform options, backends, then the program's WinMain.
#pragma once

namespace dispkit {

struct ProgramInfo {
  const char* name;           // "zanrik"
  const char* summary;        // one line for --help
  bool has_dialog;            // takes --script
  const void* resources;      // the program's compiled resources (its HINSTANCE), or null
};

// The whole of a program's main: reads --board, --script, --trace, --help, --version,
// sets up the board, registry, trace and dialog front-end, runs WinMain and returns its
// result. A launcher error prints one line and returns 2.
int LaunchProgram(int argc, char** argv, const ProgramInfo& program);

}  // namespace dispkit
