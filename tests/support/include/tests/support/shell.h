// Test helper: a shell command's exit status and standard output, and text quoted for the shell.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace dispkit::test_support {

struct ShellResult {
  int status = -1;  // exit code, or 128 + the signal
  std::string out;
};

// Runs COMMAND with /bin/sh; standard error goes where COMMAND sends it (the test's by default).
inline ShellResult RunShell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Single-quoted for the shell.
inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace dispkit::test_support
