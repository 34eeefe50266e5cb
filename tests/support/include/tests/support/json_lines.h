// A strict check that a text is JSON Lines: every line one JSON value, as a reader would parse it.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

namespace test_support {

namespace json_detail {

// Recursive descent over RFC 8259; `at` moves past the value. False at the first fault.
inline bool SkipValue(std::string_view text, std::size_t& at, int depth = 0);

inline void SkipBlanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
}

inline bool SkipString(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return false;
  for (++at; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      ++at;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (++at >= text.size()) return false;
      const char e = text[at];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (++at >= text.size() ||
              std::string_view("0123456789abcdefABCDEF").find(text[at]) == std::string_view::npos)
            return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    } else if (c >= 0x80) {
      // UTF-8: a lead byte and its continuation bytes.
      const int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
      if (more < 0) return false;
      for (int i = 0; i < more; ++i) {
        if (++at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return false;
      }
    }
  }
  return false;
}

inline bool SkipNumber(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  if (text[at] == '0') {
    ++at;
  } else {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  if (at < text.size() && text[at] == '.') {
    if (++at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  return at > start;
}

inline bool SkipValue(std::string_view text, std::size_t& at, int depth) {
  if (depth > 64) return false;
  SkipBlanks(text, at);
  if (at >= text.size()) return false;
  const char c = text[at];
  if (c == '"') return SkipString(text, at);
  if (c == '{' || c == '[') {
    const char close = c == '{' ? '}' : ']';
    ++at;
    SkipBlanks(text, at);
    if (at < text.size() && text[at] == close) {
      ++at;
      return true;
    }
    for (;;) {
      if (c == '{') {
        SkipBlanks(text, at);
        if (!SkipString(text, at)) return false;
        SkipBlanks(text, at);
        if (at >= text.size() || text[at++] != ':') return false;
      }
      if (!SkipValue(text, at, depth + 1)) return false;
      SkipBlanks(text, at);
      if (at >= text.size()) return false;
      if (text[at] == close) {
        ++at;
        return true;
      }
      if (text[at++] != ',') return false;
    }
  }
  for (const std::string_view word : {"true", "false", "null"}) {
    if (text.substr(at, word.size()) == word) {
      at += word.size();
      return true;
    }
  }
  return SkipNumber(text, at);
}

}  // namespace json_detail

// True when every line of `text` (which ends with a line end) is exactly one JSON object.
inline bool IsJsonLines(const std::string& text, std::string* bad_line = nullptr) {
  if (text.empty() || text.back() != '\n') {
    if (bad_line) *bad_line = "(no line end at the end)";
    return text.empty();
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = 0;
    const bool object = !line.empty() && line[0] == '{';
    if (!object || !json_detail::SkipValue(line, at) || (json_detail::SkipBlanks(line, at), at != line.size())) {
      if (bad_line) *bad_line = line;
      return false;
    }
  }
  return true;
}

}  // namespace test_support
