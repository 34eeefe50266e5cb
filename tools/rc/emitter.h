// The resource compiler's emitter: parsed dialogs as a C++ source that defines a ResourceModule.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "parser.h"

namespace dispkit::rc {

// The C++ source of `dialogs` as the constant `symbol` (platform/resources.h), naming the
// script `source` in its banner. Throws SyntaxError for a text that is not UTF-8.
std::string EmitResourceSource(const std::vector<Dialog>& dialogs, const std::string& source,
                               const std::string& symbol);

}  // namespace dispkit::rc
