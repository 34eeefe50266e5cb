// zanrik's entry: the kit's launcher runs the tuner's WinMain on the chosen board.
// SPDX-License-Identifier: MIT
#include "launch/board_program.h"
#include "zanrik/resources.h"

int main(int argc, char** argv) {
  return dispkit::LaunchBoardProgram(
      argc, argv,
      {"zanrik", "display register tuner: SR, CR, GR and SMBus registers bit by bit, overlay window 1", true,
       &kZanrikResources, nullptr});
}
