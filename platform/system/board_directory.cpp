// The default board directory, by the XDG base-directory rules.
// SPDX-License-Identifier: MIT
#include "platform/board_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace dispkit {

std::string DefaultBoardDirectory() {
  if (const char* board = std::getenv("DISPKIT_BOARD"); board && *board) return board;
  // The base-directory rules: a relative XDG_STATE_HOME is to be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    return std::string(state) + "/dispkit/board";
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* account = getpwuid(getuid()); account && account->pw_dir) {
    home = account->pw_dir;  // not the current directory, where a board would come and go
  } else {
    home = "/";
  }
  return home + "/.local/state/dispkit/board";
}

}  // namespace dispkit
