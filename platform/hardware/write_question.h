// The question before the first write to the machine's hardware, asked once on the terminal.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace dispkit::hardware {

struct WriteQuestion {
  std::string program;
  bool assume_yes = false;       // --yes
  bool input_is_script = false;  // standard input carries the dialog script: nobody to ask
  int answer_fd = 0;             // where the answer is read (standard input)
  bool confirmed = false;
};

// Returns when writing may go on; otherwise ends the program (exit 2) with one line, before
// anything is written. Asks at most once: a yes holds for the rest of the session.
void ConfirmFirstWrite(WriteQuestion& question);

}  // namespace dispkit::hardware
