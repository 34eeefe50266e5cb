// Test helpers for tvpicture: the encoder transactions in a run of port accesses, one line each.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "board/virtual_board.h"
#include "platform/trace.h"
#include "tests/support/serial_wire_decode.h"
#include "tests/support/virtual_board_test.h"

namespace dispkit::tvpicture_test {

// "w 0a=20" for a write of register 0x0A, "r 09" for a read, from the frames on the wire.
inline std::vector<std::string> EncoderTransactions(const std::vector<PortAccess>& accesses) {
  std::vector<std::string> transactions;
  for (const std::string& frame : WireFrames(DecodeLineWrites(accesses))) {
    std::istringstream in(frame);
    std::vector<std::string> t;
    for (std::string token; in >> token;) t.push_back(token);
    char text[16];
    const unsigned reg = t.size() > 2 ? std::stoul(t[2], nullptr, 16) & 0x3F : 0;
    if (t.size() == 5 && t[1] == "ea") {
      std::snprintf(text, sizeof text, "w %02x=%s", reg, t[3].c_str());
    } else if (t.size() == 7 && t[1] == "ea" && t[3] == "Sr" && t[4] == "eb") {
      std::snprintf(text, sizeof text, "r %02x", reg);
    } else {
      transactions.push_back("? " + frame);
      continue;
    }
    transactions.push_back(text);
  }
  return transactions;
}

// The virtual board with the back door to the TV-out encoder.
class VirtualBoardTest : public test_support::VirtualBoardTest {
 protected:
  void SetTvOut(unsigned reg, std::uint8_t value) { SetSerialRegister(board::SerialDevice::kTvOut, reg, value); }
  std::uint8_t TvOut(unsigned reg) { return SerialRegister(board::SerialDevice::kTvOut, reg); }
};

}  // namespace dispkit::tvpicture_test
