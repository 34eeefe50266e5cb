// qe4470v3's entry: the platform's launcher runs the editor's WinMain on the chosen board.
#include "platform/launcher.h"
#include "qe4470v3/resources.h"

int main(int argc, char** argv) {
  return dispkit::LaunchProgram(
      argc, argv, {"qe4470v3", "QE4470 TV encoder register editor: 128 encoder and 18 display-controller registers", true,
                   &kQe4470v3Resources});
}
