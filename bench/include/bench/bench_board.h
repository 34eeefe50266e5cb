// The benchmarks' board: a virtual board of its own in a temporary directory, installed as
// the port backend, taken out and removed at the end.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "board/virtual_board.h"
#include "platform/backend.h"

namespace dispkit::bench {

class BenchBoard {
 public:
  // `program` names the benchmark in the message printed when the board cannot be set up.
  explicit BenchBoard(const std::string& program, board::Profile profile = board::Profile::kFamily0) {
    std::string pattern = (std::filesystem::temp_directory_path() / (program + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a temporary directory";
    } else {
      dir = pattern;
      ready = board::InitBoard(dir + "/board", profile, false, error) && board::UseVirtualBoard(dir + "/board", error);
    }
    if (!ready) std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
  }
  ~BenchBoard() {
    InstallPortBackend(nullptr);
    board::kVirtualBoardBackend.cleanup();
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  BenchBoard(const BenchBoard&) = delete;
  BenchBoard& operator=(const BenchBoard&) = delete;

  std::string dir;
  std::string error;  // why the board is not ready
  bool ready = false;
};

}  // namespace dispkit::bench
