// Tokens of a resource script: what they hold, where they stand, and the one error a script can have.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rc/resource_compiler.h"

namespace dispkit::rc {

enum class Kind { kNumber, kString, kName, kPunct, kEnd };

struct Token {
  Kind kind = Kind::kEnd;
  std::string text;         // as written (a string's decoded UTF-8 content for kString)
  std::uint32_t value = 0;  // kNumber
  std::string spelled;      // a #define's name, when the token came from its body
  std::shared_ptr<const std::string> file;
  int line = 0;
};

// The #define names of a script and the tokens of their bodies.
using Defines = std::map<std::string, std::vector<Token>>;

// "FILE:LINE" of the token.
std::string Where(const Token& t);
// The token as a message quotes it: the #define's name when it came from one.
std::string Shown(const Token& t);
[[noreturn]] void Fail(const Token& t, const std::string& what);

// The code points of UTF-8 text; a text that is not UTF-8 fails at `at`.
std::u32string DecodeUtf8(const std::string& s, const Token& at);

inline bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
inline bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// `a` equals the upper-case keyword `b` in any case, as the script's keywords are read.
inline bool SameWord(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace dispkit::rc
