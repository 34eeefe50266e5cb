// The window front-end as a plugin: a dialog program loads it only when it is about to open a window.
// SPDX-License-Identifier: MIT
//
// The plugin carries Qt; the dialog engine, the trace and the rest of the platform are the
// program's own (it exports them), so the window drives the very dialog the program runs.
#include "platform/window/window_frontend.h"

extern "C" __attribute__((visibility("default"))) dispkit::DialogFrontEnd* DispkitMakeWindowFrontEnd() {
  return dispkit::MakeWindowFrontEnd().release();
}
