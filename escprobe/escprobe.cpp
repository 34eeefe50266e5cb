// escprobe: the two escapes on the screen's device context and the debug line with the first answer.
// SPDX-License-Identifier: MIT
#include "escprobe/escprobe.h"

namespace escprobe {

int SendEscape(HDC dc, const EscapeCall& call, BYTE (&request)[kEscapeRequestSize], DWORD& answer) {
  // The driver reads the request as little-endian words whatever the host's order.
  for (int word = 0; word < 3; ++word)
    for (int byte = 0; byte < 4; ++byte) request[word * 4 + byte] = static_cast<BYTE>(call.words[word] >> (8 * byte));
  return ExtEscape(dc, call.code, kEscapeRequestSize, reinterpret_cast<LPCSTR>(request), kEscapeAnswerSize,
                   reinterpret_cast<LPSTR>(&answer));
}

}  // namespace escprobe

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // The screen's device context; held until the program exits, never released.
  HDC dc = GetDC(nullptr);
  BYTE request[escprobe::kEscapeRequestSize] = {};
  // Set before the first escape so that a driver which leaves the answer unwritten
  // prints 0 rather than whatever the stack held.
  DWORD answer = 0;
  const int query = escprobe::SendEscape(dc, escprobe::kEscapeCalls[0], request, answer);
  NKDbgPrintfW(L" lpQuery = 0x%x \r\n", answer);
  const int record = escprobe::SendEscape(dc, escprobe::kEscapeCalls[1], request, answer);
  // The board's probe always returned 0; a script here must see a driver that refused
  // (0: escape not supported, negative: failed), since the line alone looks the same.
  return query > 0 && record > 0 ? 0 : 1;
}
