// vboard view: the board in the register view's window, or drawn once into a PNG.
// SPDX-License-Identifier: MIT
#include <string>

#include "board/board_view.h"
#include "vboard.h"

namespace vboard {

int CommandView(const VboardOptions& options) {
  const auto interval = ParseNumber(options.interval, 3600000, "interval");
  if (interval == 0) Refuse(kExitBadInput, "interval 0: give the milliseconds between two looks, 1 or more");
  if (options.png && options.png->empty()) Refuse(kExitBadInput, "--png needs a file name, not an empty one");
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  const int code = RunBoardView(image, options.args, static_cast<unsigned>(interval), options.png.value_or(""), error);
  if (code != 0) Refuse(code, error);
  return 0;
}

}  // namespace vboard
