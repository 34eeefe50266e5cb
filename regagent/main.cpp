// regagent's entry point: the platform's launcher, which runs WinMain on the chosen board.
#include "platform/launcher.h"

int main(int argc, char** argv) {
  return dispkit::LaunchProgram(argc, argv,
                                {"regagent", "remote register agent: serves regdesk's register reads and writes", false, nullptr});
}
