// regdesk view: the board behind an agent in the register view window, read through the desk's own commands.
// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "regdesk/desk_client.h"
#include "regview/register_view.h"

namespace regdesk {

// What `view` was given after its word: the milliseconds between two refreshes, a PNG to draw
// instead of a window, the PCI functions to show (identity words).
struct DeskView {
  unsigned interval_ms = 1000;
  std::string png;
  std::vector<DWORD> functions;
};

// False with one line in `error` for words that are no view (`view` itself not among them).
bool ParseDeskView(const std::vector<std::string>& words, DeskView& view, std::string& error);

// The board behind `session` as the view's source: the banks, the SMBus device the agent reads,
// the SMBus host's I/O ports, and the PCI functions of `view` (none given: the graphics device
// the agent found, if any), each registered with the agent first.
std::unique_ptr<dispkit::view::RegisterSource> MakeDeskViewSource(DeskSession& session, const DeskView& view);

// Opens the view (`title` names the agent); 0 once it is closed or its picture written, 1 with
// the line in `error`.
int RunDeskView(DeskSession& session, const DeskView& view, const std::string& title, std::string& error);

}  // namespace regdesk
