// The fuzzing stand-in platform's controls: fresh hardware for each input, and the window's release.
// SPDX-License-Identifier: MIT
#pragma once

#include "regagent/regagent.h"

namespace fuzz_platform {

// Power-on hardware with the graphics device of one family and a two-function bridge.
void ResetHardware(bool family1);
// Releases the window that the last mapping allocated.
void FreeWindow();

}  // namespace fuzz_platform
