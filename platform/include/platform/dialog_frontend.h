// How the launcher sets up the dialog engine's front-end: script, terminal prompt or window.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace dispkit {

struct DialogFrontEndOptions {
  // "--script FILE": drive the dialog from the script language; "-" is standard input.
  // Empty: a window when a display is available and the window front-end is built,
  // otherwise the terminal prompt.
  std::string script_path;
  // The program's name, which starts each line the prompt writes about a bad line.
  std::string program;
};

// Called once by the launcher before the program's WinMain. Throws ScriptError
// ("cannot read script file FILE: reason") when the script file cannot be opened.
void ConfigureDialogFrontEnd(const DialogFrontEndOptions& options);

// For in-process tests of a program: the next dialogs run `script` (the script language,
// lines separated by '\n') and the dialog layer's standard output ("message: ..." lines,
// dumps) is collected instead of written; TakeDialogOutputForTest hands it over and clears
// it. ConfigureDialogFrontEnd ends the capture.
void SetDialogScriptForTest(std::string script);
std::string TakeDialogOutputForTest();

// A script line that cannot be carried out. what() is "FILE:LINE: reason", the script's file
// as --script named it ("-" for standard input, "script" for a test's script); the launcher
// prints it after the program's name on standard error and exits 2.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dispkit
