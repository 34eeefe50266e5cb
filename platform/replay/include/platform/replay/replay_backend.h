// The replay backend: a program served from a trace recorded with --trace, stopped at the first event that differs.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/backend.h"

namespace dispkit::replay {

// The exit code of a replayed run that went another way than the recorded one: an event that
// differs, an end before the trace's, or events past it.
inline constexpr int kReplayDivergedExitCode = 3;

extern const PortBackend kReplayBackend;

}  // namespace dispkit::replay
