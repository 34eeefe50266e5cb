// The question before the first write to the machine's hardware, asked once on the terminal.
// SPDX-License-Identifier: MIT
#include "write_question.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/backend.h"
#include "platform/trace.h"

namespace dispkit::hardware {
namespace {

// One line from `fd`, read a byte at a time so that no buffered input is taken from the
// dialog's own reader of the same terminal. False at the end of the input.
bool ReadAnswerLine(int fd, std::string& line) {
  line.clear();
  char c = 0;
  ssize_t got = 0;
  while ((got = read(fd, &c, 1)) == 1 && c != '\n') line += c;
  return got == 1 || !line.empty();
}

bool IsYes(const std::string& answer) {
  std::string word;
  for (char c : answer) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word == "y" || word == "yes";
}

// Ends the run before the write that was waiting: the trace's last line names it as not
// carried out, so that nobody reads the trace as a record of a write that reached the machine.
[[noreturn]] void StopBeforeWrite(std::string_view access, std::uint64_t first, std::uint64_t second,
                                  std::string_view why, const std::string& line) {
  TraceEvent("stopped before " + std::string(access) + " " + TraceHex(first) + " " + TraceHex(second) + ": " +
             std::string(why));
  StopProgram(2, line);
}

}  // namespace

void ConfirmFirstWrite(WriteQuestion& question, std::string_view access, std::uint64_t first, std::uint64_t second) {
  if (question.confirmed) return;
  if (question.assume_yes) {
    question.confirmed = true;
    return;
  }
  const std::string& name = question.program;
  if (question.input_is_script || !isatty(question.answer_fd)) {
    StopBeforeWrite(access, first, second, "no --yes",
                    name + ": will not write to the hardware without --yes: standard input is " +
                        (question.input_is_script ? "the script" : "not a terminal") +
                        ", so the question before the first write cannot be asked");
  }
  // Whatever the answer, the trace holds every line so far while the question waits: a run
  // stopped at the terminal then leaves its trace whole.
  TraceFlush();
  std::fprintf(stderr, "%s will write to the display controller's registers on this machine. Continue? [y/N] ",
               name.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!ReadAnswerLine(question.answer_fd, answer) || !IsYes(answer))
    StopBeforeWrite(access, first, second, "not confirmed", name + ": not confirmed; nothing was written");
  question.confirmed = true;
}

}  // namespace dispkit::hardware
