// Where a program's board lives when --board names none.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace dispkit {

// $DISPKIT_BOARD, else ${XDG_STATE_HOME:-$HOME/.local/state}/dispkit/board. Every backend keeps
// the board's registry.reg there; the virtual board keeps its image there too.
std::string DefaultBoardDirectory();

}  // namespace dispkit
