// The window front-end of the dialog engine: Qt widgets that show a dialog and turn the user's gestures into its actions.
// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "platform/dialog_engine.h"

class QWidget;

namespace dispkit {

// Registers the window front-end's factory with the engine; a dialog program's main calls it
// before the launcher runs, and calling it again changes nothing. The factory gives no
// front-end (so the terminal prompt runs) when no display is available.
void RegisterQtWindowFrontEnd();

// A display a user can see: WAYLAND_DISPLAY or DISPLAY naming a server that accepts a
// connection, or QT_QPA_PLATFORM naming a platform with a screen. The offscreen and minimal
// platforms do not count: nobody could see or close the window.
bool DisplayAvailable();

// The front-end on the running QApplication (tests create theirs on the offscreen platform),
// or on one it creates. Null when there is no QApplication and no display.
std::unique_ptr<DialogFrontEnd> MakeWindowFrontEnd();

// For tests: the window of the innermost dialog in its modal loop, and the widget of one of
// its controls (a drop-down combo box is its QComboBox); null when there is none.
QWidget* CurrentDialogWindow();
QWidget* DialogControlWidget(int id);

}  // namespace dispkit
