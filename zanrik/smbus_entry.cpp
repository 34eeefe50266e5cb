// The tuner's SMBus base entry and block-transfer test.
// SPDX-License-Identifier: MIT
#include "zanrik/zanrik.h"

namespace {

// GetDlgItemTextW with 10 characters: the engineer's text is judged on its first 9.
constexpr int kBaseTextLength = 10;

// The digit's value in `radix` (10, or 16 with lower-case letters only); -1 when it is none.
int DigitValue(WCHAR c, unsigned radix) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (radix == 16 && c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// The blanks the dialog manager's GetDlgItemInt passes over before a number.
bool IsBlank(WCHAR c) { return c == L' ' || c == L'\t'; }

}  // namespace

// Takes a port number of 16 bits in decimal or with the "0x" prefix, judged on the first 9
// characters of the edit. The decimal form is read as GetDlgItemInt reads an edit: blanks
// before the digits are passed over, and so are blanks after them. Anything else (no digits,
// any other character, a number above 0xFFFF) is refused with 0, and the caller restores the
// default base: a base of 0 or a wrapped value would send every transaction to some unrelated port.
int ParseSmbusBase(HWND dialog) {
  SmbusBase = 0;
  WCHAR text[kBaseTextLength] = {};
  GetDlgItemTextW(dialog, IDC_SMBUS_BASE_EDIT, text, kBaseTextLength);
  const WCHAR* digits = text;
  unsigned radix = 10;
  if (text[0] == L'0' && text[1] == L'x') {
    digits = text + 2;
    radix = 16;
  } else {
    while (IsBlank(*digits)) ++digits;
  }
  const WCHAR* end = digits;
  while (DigitValue(*end, radix) >= 0) ++end;
  if (end == digits) return 0;
  const WCHAR* rest = end;
  if (radix == 10) {
    while (IsBlank(*rest)) ++rest;
  }
  if (*rest != L'\0') return 0;
  DWORD value = 0;  // at most 9 decimal or 7 hexadecimal digits: no overflow
  for (const WCHAR* p = digits; p != end; ++p) value = value * radix + static_cast<DWORD>(DigitValue(*p, radix));
  if (value > 0xFFFF) return 0;
  SmbusBase = static_cast<USHORT>(value);
  return 1;
}

void RunBlockTest() {
  static constexpr BYTE kPattern[4] = {0x12, 0x34, 0x56, 0x78};
  constexpr BYTE kBlockTestAddress = 0xC0;
  SmbusBlockWrite(kBlockTestAddress, kPattern, 4);
  SmbusBlockRead(kBlockTestAddress, Zanrik.byGetData, 4);
  NKDbgPrintfW(L"Zanrik: byGetData[0]=%x\r\n", Zanrik.byGetData[0]);
  NKDbgPrintfW(L"Zanrik: byGetData[1]=%x\r\n", Zanrik.byGetData[1]);
  NKDbgPrintfW(L"Zanrik: byGetData[2]=%x\r\n", Zanrik.byGetData[2]);
  NKDbgPrintfW(L"Zanrik: byGetData[3]=%x\r\n", Zanrik.byGetData[3]);
}
