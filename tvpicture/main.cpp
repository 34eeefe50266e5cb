// tvpicture's entry: the kit's launcher runs the picture tuner's WinMain on the chosen board.
// SPDX-License-Identifier: MIT
#include "launch/board_program.h"
#include "tvpicture/resources.h"

int main(int argc, char** argv) {
  return dispkit::LaunchBoardProgram(
      argc, argv,
      {"tvpicture", "TV-out picture tuner: picture values, filters, mode programs and presets of the TV encoder", true,
       &kTvPictureResources, nullptr});
}
