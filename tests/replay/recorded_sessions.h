// The recorded sessions of tests/replay/data, for the tests that replay them: where they are, and a file's lines.
// SPDX-License-Identifier: MIT
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace dispkit::recorded_sessions {

inline const std::string kData = std::string(DISPKIT_SOURCE_DIR) + "/tests/replay/data/";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace dispkit::recorded_sessions
