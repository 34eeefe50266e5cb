// The end of a program's output: what it wrote must have reached its file.
// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace dispkit {

// Flushes and closes standard output, as GNU tools do at exit, and tells whether every byte
// reached its file. On a failure (a full disk, /dev/full, a closed pipe's reader) one line
// "PROGRAM: write error on standard output: REASON" goes to standard error and the result is
// false: the caller then exits 1 instead of reporting success.
inline bool FinishStandardOutput(const char* program) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  const int flush_error = errno;
  const bool closed = std::fclose(stdout) == 0;
  if (flushed && closed) return true;
  const int error = flushed ? errno : flush_error;
  std::fprintf(stderr, "%s: write error on standard output: %s\n", program,
               error != 0 ? std::strerror(error) : "the output was cut short");
  std::fflush(stderr);
  return false;
}

}  // namespace dispkit
