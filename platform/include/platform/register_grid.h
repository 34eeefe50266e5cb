// The 16 x 16 register grid that i2cdump prints, shared by vboard and regdesk.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace dispkit {

// Rows "00: 12 34 ...   .4..." under the head "     0  1 ... f    0123456789abcdef", one line
// each with its '\n'. As i2cdump, 0x00 and 0xff show as '.' in the text column and other
// unprintable bytes as '?'.
inline std::string FormatRegisterGrid(const std::uint8_t (&registers)[256]) {
  std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  for (unsigned row = 0; row < 256; row += 16) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x: ", row);
    std::string line = text, ascii;
    for (unsigned i = 0; i < 16; ++i) {
      const std::uint8_t value = registers[row + i];
      std::snprintf(text, sizeof text, "%02x ", value);
      line += text;
      ascii += value == 0x00 || value == 0xFF ? '.' : (value < 32 || value >= 127 ? '?' : static_cast<char>(value));
    }
    out += line + "   " + ascii + "\n";
  }
  return out;
}

}  // namespace dispkit
