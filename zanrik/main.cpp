// zanrik's entry: the platform's launcher runs the tuner's WinMain on the chosen board.
#include "platform/launcher.h"
#include "zanrik/resources.h"

int main(int argc, char** argv) {
  return dispkit::LaunchProgram(
      argc, argv, {"zanrik", "display register tuner: SR, CR, GR and SMBus registers bit by bit, overlay window 1", true,
                   &kZanrikResources});
}
