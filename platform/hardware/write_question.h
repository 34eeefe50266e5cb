// The question before the first write to the machine's hardware, asked once on the terminal.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dispkit::hardware {

struct WriteQuestion {
  std::string program;
  bool assume_yes = false;       // --yes
  bool input_is_script = false;  // standard input carries the dialog script: nobody to ask
  int answer_fd = 0;             // where the answer is read (standard input)
  bool confirmed = false;
};

// Returns when writing may go on; otherwise ends the program (exit 2) with one line, before
// anything is written. Asks at most once: a yes holds for the rest of the session. `access`,
// `first` and `second` name the write waiting for the answer as the trace writes it
// ("out8", port, value; "virtualcopy", physical address, size): when it is not carried out,
// the trace ends with a line saying so, "stopped before out8 3c4 30: not confirmed".
void ConfirmFirstWrite(WriteQuestion& question, std::string_view access, std::uint64_t first, std::uint64_t second);

}  // namespace dispkit::hardware
