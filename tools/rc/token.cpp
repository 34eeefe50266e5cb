// Positions of tokens in messages, the syntax error, and the UTF-8 check of a script's texts.
// SPDX-License-Identifier: MIT
#include "token.h"

#include "platform/quoted_text.h"

namespace dispkit::rc {

std::string Where(const Token& t) { return (t.file ? *t.file : std::string("?")) + ":" + std::to_string(t.line); }

// The token as a refusal quotes it: its control bytes and bytes that are no UTF-8 escaped, so
// that the refusal stays one line a terminal shows as it is.
std::string Shown(const Token& t) {
  if (!t.spelled.empty()) return "'" + ShowControlBytes(t.spelled) + "'";
  switch (t.kind) {
    case Kind::kEnd: return "end of file";
    case Kind::kString: return "'\"" + ShowControlBytes(t.text) + "\"'";
    default: return "'" + ShowControlBytes(t.text) + "'";
  }
}

[[noreturn]] void Fail(const Token& t, const std::string& what) {
  throw SyntaxError(Where(t) + ": error: " + what + " at " + Shown(t));
}

std::u32string DecodeUtf8(const std::string& s, const Token& at) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) Fail(at, "text is not valid UTF-8");
    char32_t cp = extra == 0 ? char32_t{b} : static_cast<char32_t>(b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
      const unsigned char n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) Fail(at, "text is not valid UTF-8");
      cp = (cp << 6) | (n & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(at, "text is not valid UTF-8");
    out += cp;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace dispkit::rc
