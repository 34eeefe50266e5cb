// The kit's backends, gathered where the programs are put together, so that the platform knows none of them.
// SPDX-License-Identifier: MIT
#include "launch/kit_backends.h"

#include "board/virtual_board.h"
#include "platform/hardware/hardware_backend.h"
#include "platform/replay/replay_backend.h"
#include "platform/test_double.h"

namespace dispkit {

BackendTable KitBackends() {
  static const PortBackend* const kBackends[] = {
      &board::kVirtualBoardBackend,
      &hardware::kHardwareBackend,
      &replay::kReplayBackend,
      &TestDouble::kBackend,
  };
  return kBackends;
}

}  // namespace dispkit
