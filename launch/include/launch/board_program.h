// A board program's main: the launcher with the kit's backends and, for dialog programs, the window.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/launcher.h"

namespace dispkit {

// LaunchProgram over KitBackends(). Linked from dispkit_launch_window, it first registers the
// window front-end (when the kit is built with Qt); from dispkit_launch, no window toolkit
// is linked at all, as befits regagent and escprobe.
int LaunchBoardProgram(int argc, char** argv, const ProgramInfo& program);

}  // namespace dispkit
