// qe4470v3's entry: the kit's launcher runs the editor's WinMain on the chosen board.
// SPDX-License-Identifier: MIT
#include "launch/board_program.h"
#include "qe4470v3/resources.h"

int main(int argc, char** argv) {
  return dispkit::LaunchBoardProgram(
      argc, argv,
      {"qe4470v3", "QE4470 TV encoder register editor: 128 encoder and 18 display-controller registers", true,
       &kQe4470v3Resources, nullptr});
}
