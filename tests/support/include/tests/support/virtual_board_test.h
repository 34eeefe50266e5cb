// Test helper: a fresh virtual board per test in a temporary directory of its own, installed
// as the port backend, with the back door to its serial bus devices and its faults.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "board/serial_bus_model.h"
#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/trace.h"
#include "tests/support/temp_dir.h"

namespace dispkit::test_support {

class VirtualBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty()) << "no temporary directory";
    std::string error;
    ASSERT_TRUE(board::UseVirtualBoard(dir.string(), error)) << error;
    image = board::BackendImage();
    ASSERT_NE(image, nullptr);
  }
  void TearDown() override {
    TraceClose();
    InstallPortBackend(nullptr);
    if (board::kVirtualBoardBackend.cleanup) board::kVirtualBoardBackend.cleanup();
  }

  void SetFault(const std::string& name, bool on, unsigned value = 0) {
    std::string error;
    ASSERT_TRUE(image->SetFault(name, on, value, error)) << error;
  }
  void SetSerialRegister(board::SerialDevice device, unsigned reg, std::uint8_t value) {
    std::string error;
    ASSERT_TRUE(image->WithSerialBus([&](board::SerialBusState& bus) {
      return board::SerialBusSet(bus, device, reg, value, error);
    })) << error;
  }
  std::uint8_t SerialRegister(board::SerialDevice device, unsigned reg) {
    std::uint8_t value = 0;
    std::string error;
    EXPECT_TRUE(image->WithSerialBus([&](board::SerialBusState& bus) {
      return board::SerialBusGet(bus, device, reg, value, error);
    })) << error;
    return value;
  }
  // The bus lines recorded into a VCD file from now on; `error` says why not.
  bool StartCapture(const std::string& vcd, std::string& error) {
    return image->WithSerialBus(
        [&](board::SerialBusState& bus) { return board::SerialBusCaptureStart(bus, vcd, error); });
  }
  void StopCapture() {
    image->WithSerialBus([](board::SerialBusState& bus) { board::SerialBusCaptureStop(bus); });
  }

  TempDir temp{"dispkit-board"};
  std::filesystem::path dir = temp.path();  // the board's directory
  board::BoardImage* image = nullptr;
};

}  // namespace dispkit::test_support
