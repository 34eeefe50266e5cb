// escprobe: sends the display driver's escapes 1 and 2 and writes the first one's answer to the debug output.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ce.h"

namespace escprobe {

inline constexpr int kEscapeRequestSize = 12;  // three 32-bit words, little-endian
inline constexpr int kEscapeAnswerSize = 4;    // one 32-bit word

// One escape as sent: its code and the three words of its request.
struct EscapeCall {
  int code;
  DWORD words[3];
};

// Escape 1 (its answer is printed), then escape 2.
inline constexpr EscapeCall kEscapeCalls[2] = {
    {1, {0x4B, 2, 0}},
    {2, {0x4A, 2, 0xC9}},
};

// Fills `request` with the call's words and sends it with `answer` as the 4-byte output;
// the driver's result, which the probe never looks at.
int SendEscape(HDC dc, const EscapeCall& call, BYTE (&request)[kEscapeRequestSize], DWORD& answer);

}  // namespace escprobe
