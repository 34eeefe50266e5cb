// The resource compiler as a library: a script's dialog templates into the C++ source of a ResourceModule.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace dispkit::rc {

// A mistake in a script or a file it includes: "FILE:LINE: error: WHAT at 'TOKEN'".
class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compiles the script at `path` (its #include "..." files searched beside the including file,
// then in `include_dirs`) into a C++ source that defines the ResourceModule `symbol`; `files`
// receives every file read, for a depfile. Throws SyntaxError.
std::string CompileScript(const std::string& path, const std::vector<std::string>& include_dirs,
                          const std::string& symbol, std::vector<std::string>* files = nullptr);

}  // namespace dispkit::rc
