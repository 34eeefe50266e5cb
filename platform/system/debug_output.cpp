// Debug output (NKDbgPrintfW): the formatted text on standard error and, line by line, in the trace.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "platform/ce.h"
#include "debug_format.h"
#include "platform/wide_text.h"
#include "platform/trace.h"

void NKDbgPrintfW(LPCWSTR lpszFmt, ...) {
  va_list args;
  va_start(args, lpszFmt);
  const std::wstring text = dispkit::FormatDebugText(lpszFmt, args);
  va_end(args);

  // Standard error gets the text with each "\r\n" as a plain newline; the trace gets
  // one "dbg" line for every line of the text, without its line end.
  std::string shown = dispkit::WideToUtf8(text);
  std::string printed;
  printed.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') continue;
    printed += shown[i];
  }
  std::fwrite(printed.data(), 1, printed.size(), stderr);
  std::fflush(stderr);

  if (!dispkit::TraceEnabled()) return;
  std::size_t begin = 0;
  while (begin < printed.size()) {
    std::size_t end = printed.find('\n', begin);
    if (end == std::string::npos) end = printed.size();
    dispkit::TraceEvent("dbg " + printed.substr(begin, end - begin));
    begin = end + 1;
  }
}
