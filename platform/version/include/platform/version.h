// The kit's version and licence lines, as every program's --version prints them.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace dispkit {

// The project's version in the top CMakeLists.txt, the one place it is set.
inline constexpr std::string_view kKitVersion = DISPKIT_VERSION;

// "NAME (dispkit) VERSION", then the copyright and licence lines, as GNU programs print them
// (help2man takes the first line for the version and the rest for the page's COPYRIGHT).
inline std::string VersionText(std::string_view program) {
  std::string text(program);
  text += " (dispkit) ";
  text += kKitVersion;
  text +=
      "\nCopyright (C) 2026-2027 the dispkit developers\n"
      "License MIT: <https://opensource.org/licenses/MIT>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.";
  return text;
}

}  // namespace dispkit
