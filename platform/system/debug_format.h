// The platform's wide printf formatting, as NKDbgPrintfW applies it.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdarg>
#include <string>

namespace dispkit {

// Formats `format` as the platform's wide printf does. The platform is 32-bit: int,
// long and the l modifier are 32 bits; ll and I64 take 64 bits. In a wide format %s
// and %c take wide arguments, %hs/%S and %hc/%C narrow ones. Conversions: d i u x X o
// c C s S p e E f g G a A %, with flags - + space # 0, width, precision (also *), and
// the modifiers hh h l ll L I I32 I64 w z t j. %n writes nothing. A malformed or
// unknown conversion is copied to the output as it stands.
std::wstring FormatDebugText(const wchar_t* format, va_list args);

}  // namespace dispkit
