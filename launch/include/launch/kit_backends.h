// The kit's table of port and bus backends: the one place that knows them all.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/backend.h"

namespace dispkit {

// virtual (the default) first, then the others, as --backend help lists them.
BackendTable KitBackends();

}  // namespace dispkit
