// The board's registers as the register view's source: what vboard view shows.
// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "regview/register_view.h"

namespace dispkit::board {

// The groups that `words` name (sr, cr, gr, smbus, i2c, pci; all when none) on `image`; null
// with the line in `error` for a word that names no group.
std::unique_ptr<view::RegisterSource> MakeBoardViewSource(BoardImage& image, const std::vector<std::string>& words,
                                                          std::string& error);

// Opens the view on `image` with the groups that `words` name (sr, cr, gr, smbus, i2c, pci;
// all when none): 0 once its window is closed or the picture written; 2 for a word that names
// no group, 1 when the view cannot open; `error` then holds the line.
int RunBoardView(BoardImage& image, const std::vector<std::string>& words, unsigned interval_ms, const std::string& png,
                 std::string& error);

}  // namespace dispkit::board
