// Test helper: a fresh virtual board in its own temporary directory, with the QE4470's registers by back door.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "board/serial_bus_model.h"
#include "tests/support/virtual_board_test.h"

namespace dispkit {

class Qe4470BoardFixture : public test_support::VirtualBoardTest {
 protected:
  void SetEncoder(int reg, int value) {
    SetSerialRegister(board::SerialDevice::kQe4470, static_cast<unsigned>(reg), static_cast<std::uint8_t>(value));
  }
  int Encoder(int reg) { return SerialRegister(board::SerialDevice::kQe4470, static_cast<unsigned>(reg)); }
};

}  // namespace dispkit
