// Ends the process with one line when board.img is cut short under its mapping (SIGBUS).
// SPDX-License-Identifier: MIT
//
// `cp` over a board image truncates the very file that every process on the board has
// mapped; the next access of a page past the new end is a bus error. The guard turns that
// into "PROGRAM: PATH: the board image was truncated or replaced under this program ..."
// and exit code 1. It costs the port accesses nothing: only the signal handler looks.
#pragma once

#include <cstddef>
#include <string>

namespace dispkit::board {

// Watches [begin, begin + size), a mapping of the image at `path`, on behalf of `owner`.
void GuardImageMapping(const void* owner, const void* begin, std::size_t size, const std::string& path);
// Stops watching every mapping of `owner` (before it unmaps them).
void UnguardImageMappings(const void* owner);

}  // namespace dispkit::board
