// Words of the user's input quoted back in a refusal, made safe to show on a terminal.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace dispkit {

// `text` with every control byte shown as \xNN (\r as \r): the C0 bytes and DEL, the C1
// controls (which a terminal may take as escape sequences: 0x9b alone is CSI), and bytes
// that are no part of a well-formed UTF-8 character. Well-formed UTF-8 stays as it is. Past
// `limit` bytes of input the rest is left out and "..." follows, so that a refusal of a huge
// word stays one short line.
inline std::string ShowControlBytes(std::string_view text, std::size_t limit = 80) {
  std::string shown;
  auto escape = [&shown](unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (i >= limit) {
      shown += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\r') {
        shown += "\\r";
      } else if (byte < 0x20 || byte == 0x7f) {
        escape(byte);
      } else {
        shown += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // The length a lead byte announces, and the smallest code point it may carry.
    std::size_t length = 0;
    char32_t code = 0, smallest = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2, code = byte & 0x1Fu, smallest = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3, code = byte & 0x0Fu, smallest = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4, code = byte & 0x07u, smallest = 0x10000;
    }
    bool well_formed = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; well_formed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      well_formed = (next & 0xC0u) == 0x80u;
      code = (code << 6) | (next & 0x3Fu);
    }
    well_formed = well_formed && code >= smallest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!well_formed) {
      escape(byte);
      ++i;
    } else if (code < 0xA0) {  // U+0080-U+009F: the C1 controls written as characters
      for (std::size_t k = 0; k < length; ++k) escape(static_cast<unsigned char>(text[i + k]));
      i += length;
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

// How much of one word of the user's (an option, a name, a file) a refusal quotes back.
inline constexpr std::size_t kQuotedWordBytes = 64;

// One word of the user's as a refusal quotes it: control bytes shown, cut to a short prefix.
inline std::string QuotedWord(std::string_view word) { return ShowControlBytes(word, kQuotedWordBytes); }

// A file name as a refusal quotes it: longer than a word may be, but no longer than any
// path a user types (the kernel refuses longer ones anyway).
inline constexpr std::size_t kQuotedPathBytes = 256;
inline std::string QuotedPath(std::string_view path) { return ShowControlBytes(path, kQuotedPathBytes); }

}  // namespace dispkit
