// escprobe's entry: the kit's launcher runs the probe's WinMain on the chosen board.
// SPDX-License-Identifier: MIT
#include "launch/board_program.h"

int main(int argc, char** argv) {
  return dispkit::LaunchBoardProgram(
      argc, argv,
      {"escprobe", "display escape probe: sends escapes 1 and 2, prints the answer to escape 1", false, nullptr,
       nullptr});
}
