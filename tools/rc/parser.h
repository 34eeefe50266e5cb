// The resource compiler's parser: DIALOG and DIALOGEX resources with their controls, from a script's tokens.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "token.h"

namespace dispkit::rc {

struct Control {
  std::string class_name;
  std::string text;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t id = 0;
};

struct Dialog {
  std::uint32_t id = 0;
  std::string name;  // a named resource
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::uint32_t font_size = 0;
  std::string font_face;
  std::vector<Control> controls;
  Token at;
};

// Every dialog resource of the script, in order; #define names are replaced as they are read.
// Throws SyntaxError.
std::vector<Dialog> ParseDialogs(std::vector<Token> tokens, const Defines& defines);

}  // namespace dispkit::rc
