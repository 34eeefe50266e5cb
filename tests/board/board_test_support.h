// Shared fixture of the board tests: a fresh board in a temporary directory, vboard runs, port helpers.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit::board::testing {

using test_support::ReadWholeFile;
using test_support::TempDir;
using test_support::WriteWholeFile;

struct VboardRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs a shell command with its output caught in two temporary files.
inline VboardRun RunCommand(const std::string& command) {
  TempDir scratch;
  const std::string out = scratch.path() + "/out", err = scratch.path() + "/err";
  const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
  VboardRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadWholeFile(out);
  run.err = ReadWholeFile(err);
  return run;
}

// Runs the built vboard on `board` with `args` (words joined by spaces, as a shell reads them).
inline VboardRun RunVboard(const std::string& board, const std::string& args) {
  return RunCommand(std::string(DISPKIT_BIN_DIR) + "/vboard --board '" + board + "' " + args);
}

// A fresh board of `profile` in its own directory, served by the virtual board backend.
class BoardTest : public ::testing::Test {
 protected:
  void SetUpBoard(Profile profile) {
    board_dir = temp.path() + "/board";
    std::string error;
    ASSERT_TRUE(InitBoard(board_dir, profile, true, error)) << error;
    ASSERT_TRUE(UseVirtualBoard(board_dir, error)) << error;
    image = BackendImage();
    ASSERT_NE(image, nullptr);
  }
  void SetUp() override { SetUpBoard(Profile::kFamily0); }
  void TearDown() override {
    InstallPortBackend(nullptr);
    kVirtualBoardBackend.cleanup();
  }

 public:
  // vboard on this test's board (public for helpers outside the fixture).
  VboardRun Vboard(const std::string& args) { return RunVboard(board_dir, args); }

 protected:
  static std::uint8_t In8(unsigned port) { return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(std::uintptr_t{port})); }
  static void Out8(unsigned port, unsigned value) {
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(std::uintptr_t{port}), static_cast<UCHAR>(value));
  }
  static std::uint32_t In32(unsigned port) { return READ_PORT_ULONG(reinterpret_cast<PULONG>(std::uintptr_t{port})); }
  static void Out32(unsigned port, std::uint32_t value) {
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(std::uintptr_t{port}), value);
  }
  static std::uint32_t ConfigRead(unsigned bus, unsigned device, unsigned function, unsigned offset) {
    Out32(kPciAddressPort, kPciAddressEnable | bus << 16 | device << 11 | function << 8 | offset);
    return In32(kPciDataPort);
  }

  TempDir temp;
  std::string board_dir;
  BoardImage* image = nullptr;
};

}  // namespace dispkit::board::testing
