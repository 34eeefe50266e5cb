// tvpicture's entry: the platform's launcher runs the picture tuner's WinMain on the chosen board.
#include "platform/launcher.h"
#include "tvpicture/resources.h"

int main(int argc, char** argv) {
  return dispkit::LaunchProgram(
      argc, argv,
      {"tvpicture", "TV-out picture tuner: picture values, filters, mode programs and presets of the TV encoder", true,
       &kTvPictureResources});
}
