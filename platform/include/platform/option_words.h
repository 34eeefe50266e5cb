// Plain words for the command-line parser's two terse refusals, shared by vboard and regdesk.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace dispkit {

// The parser words an option without its value "--board: 1 required DIR missing" and one given
// twice "--board: At Most 1 required but received 2"; any other text comes back as it is.
inline std::string PlainOptionMismatch(const std::string& text) {
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return text;
  const std::string name = text.substr(0, colon);
  const std::string required = " required ", missing = " missing";
  const std::size_t type = text.find(required, colon);
  if (text.ends_with(missing) && type != std::string::npos) {
    const std::size_t from = type + required.size();
    return name + " needs a value: " + name + " " + text.substr(from, text.size() - missing.size() - from);
  }
  if (text.find("At Most", colon) != std::string::npos) return name + " is given more than once";
  return text;
}

}  // namespace dispkit
