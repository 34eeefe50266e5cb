// The resource compiler's lexer and preprocessor: a script and the headers it includes into tokens.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "token.h"

namespace dispkit::rc {

struct LexedScript {
  std::vector<Token> tokens;       // ends with a kEnd token
  Defines defines;                 // as they stand at the end of the script
  std::vector<std::string> files;  // the script and every file it included, in the order read
};

// Reads `path` with its #include files (searched beside the including file for "...", then in
// `include_dirs`). A C or C++ header contributes only its preprocessor lines. Throws SyntaxError.
LexedScript LexScript(const std::string& path, const std::vector<std::string>& include_dirs);

}  // namespace dispkit::rc
