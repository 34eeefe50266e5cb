// escprobe's entry: the platform's launcher runs the probe's WinMain on the chosen board.
#include "platform/launcher.h"

int main(int argc, char** argv) {
  return dispkit::LaunchProgram(
      argc, argv, {"escprobe", "display escape probe: sends escapes 1 and 2, prints the answer to escape 1", false, nullptr});
}
