// Test helper: a fresh virtual board in its own temporary directory, with the QE4470's registers by back door.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "board/virtual_board.h"
#include "tests/support/temp_dir.h"

namespace dispkit {

class Qe4470BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty()) << "no temporary directory";
    std::string error;
    ASSERT_TRUE(board::UseVirtualBoard(dir + "/board", error)) << error;
    image = board::BackendImage();
  }
  void TearDown() override {
    board::kVirtualBoardBackend.cleanup();
    InstallPortBackend(nullptr);
  }

  void SetEncoder(int reg, int value) {
    std::string error;
    ASSERT_TRUE(image->WithSerialBus([&](board::SerialBusState& bus) {
      return board::SerialBusSet(bus, board::SerialDevice::kQe4470, reg, static_cast<std::uint8_t>(value), error);
    })) << error;
  }
  int Encoder(int reg) {
    std::uint8_t value = 0;
    std::string error;
    EXPECT_TRUE(image->WithSerialBus([&](board::SerialBusState& bus) {
      return board::SerialBusGet(bus, board::SerialDevice::kQe4470, reg, value, error);
    })) << error;
    return value;
  }
  void SetFault(const char* name, bool on) {
    std::string error;
    ASSERT_TRUE(image->SetFault(name, on, 0, error)) << error;
  }

  test_support::TempDir temp{"dispkit-qe4470"};
  std::string dir = temp.path();
  board::BoardImage* image = nullptr;
};

}  // namespace dispkit
