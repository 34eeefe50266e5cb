// The kit's one rule for numbers typed on a command line or in a script: the C rule.
// SPDX-License-Identifier: MIT
//
// As i2c-tools and setpci read them: "0x" (or "0X") and hexadecimal digits, a leading "0" and
// octal digits, otherwise decimal. So 010 is eight and 08 is no number at all. No sign, no
// blanks. Header-only, so that build-time tools without the platform library can use it too.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace dispkit {

enum class NumberStatus { kOk, kNotANumber, kOutOfRange };

// The forms a number may take, for refusals: "decimal, 0x hexadecimal or 0 octal".
inline constexpr const char* kNumberForms = "decimal, 0x hexadecimal or 0 octal";

// The value of one hexadecimal digit (either case), or -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `text` by the C rule into `value`; kOutOfRange when it exceeds `max`.
inline NumberStatus ParseCNumber(std::string_view text, unsigned long long max, unsigned long long& value) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return NumberStatus::kNotANumber;
  unsigned long long number = 0;
  bool too_large = false;
  for (const char c : text) {
    const int value_of_digit = HexDigitValue(c);
    if (value_of_digit < 0 || static_cast<unsigned>(value_of_digit) >= base) return NumberStatus::kNotANumber;
    const auto digit = static_cast<unsigned>(value_of_digit);
    // Keep reading after an overflow: "0x1g..." is no number before it is too large.
    if (too_large || number > (max - digit) / base) {
      too_large = true;
      continue;
    }
    number = number * base + digit;
  }
  if (too_large) return NumberStatus::kOutOfRange;
  value = number;
  return NumberStatus::kOk;
}

// `value` in hexadecimal at `out`, without prefix: at least `width` digits (zero-filled, 16 at
// most), lower case unless `upper`; returns the end. Digit by digit: the trace and the
// snapshots write millions of these short numbers, which std::to_chars or snprintf write at
// several times the cost.
inline char* WriteHex(char* out, std::uint64_t value, int width = 1, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const int count = std::max(value == 0 ? 1 : (static_cast<int>(std::bit_width(value)) + 3) / 4, width);
  for (int i = count - 1; i >= 0; --i) {
    out[i] = digits[value & 0xF];
    value >>= 4;
  }
  return out + count;
}

// The refusal for a word that ParseCNumber did not take, naming `what` it was meant to be:
// "register '08' is not a number (decimal, 0x hexadecimal or 0 octal)" or
// "register 0x100 is out of range (0-0xff)".
inline std::string DescribeNumberRefusal(NumberStatus status, std::string_view what, std::string_view text,
                                         unsigned long long max) {
  if (status == NumberStatus::kOutOfRange) {
    char limit[16];
    const std::string_view shown(limit, static_cast<std::size_t>(WriteHex(limit, max) - limit));
    return std::string(what) + " " + std::string(text) + " is out of range (0-0x" + std::string(shown) + ")";
  }
  return std::string(what) + " '" + std::string(text) + "' is not a number (" + kNumberForms + ")";
}

}  // namespace dispkit
