// Standard input, output and error as a program finds them at start.
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dispkit {

// Puts /dev/null on each of descriptors 0-2 that was closed when the program started. A file
// the program opens later would otherwise take that number, and its output, debug lines and
// refusals would be written into the trace, the board image or the registry.
inline void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

}  // namespace dispkit
