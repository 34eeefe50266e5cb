// The compiler's one entry: a script lexed, parsed and emitted.
// SPDX-License-Identifier: MIT
#include "rc/resource_compiler.h"

#include "emitter.h"
#include "lexer.h"
#include "parser.h"

namespace dispkit::rc {

std::string CompileScript(const std::string& path, const std::vector<std::string>& include_dirs,
                          const std::string& symbol, std::vector<std::string>* files) {
  LexedScript script = LexScript(path, include_dirs);
  const std::vector<Dialog> dialogs = ParseDialogs(std::move(script.tokens), script.defines);
  if (files != nullptr) *files = script.files;
  return EmitResourceSource(dialogs, path, symbol);
}

}  // namespace dispkit::rc
