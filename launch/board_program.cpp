// A board program's main, built twice: with the window front-end for the dialog programs, and without.
#include "launch/board_program.h"

#include "launch/kit_backends.h"

#if DISPKIT_WITH_WINDOW
#include "platform/window/window_frontend.h"
#endif

namespace dispkit {

int LaunchBoardProgram(int argc, char** argv, const ProgramInfo& program) {
#if DISPKIT_WITH_WINDOW
  RegisterQtWindowFrontEnd();
#endif
  return LaunchProgram(argc, argv, program, KitBackends());
}

}  // namespace dispkit
