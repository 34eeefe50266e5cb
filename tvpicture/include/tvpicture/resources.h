// The picture tuner's compiled resources (dialog template 101), generated from tvpicture.rc.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/resources.h"

extern const dispkit::ResourceModule kTvPictureResources;
