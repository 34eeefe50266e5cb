// The editor's compiled resources (dialog template 101), generated from qe4470v3.rc.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/resources.h"

extern const dispkit::ResourceModule kQe4470v3Resources;
