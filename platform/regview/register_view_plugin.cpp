// The register view as a plugin: a program loads it only at the moment a view opens.
// SPDX-License-Identifier: MIT
#include "regview/view_window.h"

extern "C" __attribute__((visibility("default"))) int DispkitRunRegisterView(dispkit::view::RegisterSource* source,
                                                                             const dispkit::view::ViewOptions* options,
                                                                             std::string* error) {
  return dispkit::view::RunViewWindow(*source, *options, *error);
}

extern "C" __attribute__((visibility("default"))) int DispkitCheckRegisterView(
    const dispkit::view::ViewOptions* options, std::string* error) {
  return dispkit::view::CheckViewWindow(*options, *error);
}
