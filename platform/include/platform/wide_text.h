// Conversions between the platform's wide strings (wchar_t) and the UTF-8 text of files and terminals.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace dispkit {

// Invalid code points become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// WideToUtf8 onto the end of `out`.
void AppendUtf8(std::string& out, std::wstring_view text);
// Malformed sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);

// Case-insensitive comparison in ASCII, as the platform compares registry and library names.
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace dispkit
