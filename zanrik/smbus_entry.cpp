// The tuner's SMBus base entry and block-transfer test.
#include "zanrik/zanrik.h"

namespace {

// GetDlgItemTextW with 10 characters: the engineer's text is judged on its first 9.
constexpr int kBaseTextLength = 10;

// 0-15 for "0"-"9" and "a"-"f"; -1 for anything else, upper-case letters included.
int HexDigitValue(WCHAR c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

}  // namespace

// Takes a port number of 16 bits in decimal or with the "0x" prefix. Anything else (no digits,
// other characters, a number above 0xFFFF) is refused with 0, and the caller restores 0x5000: a base
// of 0 or a wrapped value would send every transaction to some unrelated port.
int ParseSmbusBase(HWND dialog) {
  SmbusBase = 0;
  WCHAR text[kBaseTextLength] = {};
  GetDlgItemTextW(dialog, kSmbusBaseEdit, text, kBaseTextLength);
  if (text[0] == L'\0') return 0;

  if (text[0] == L'0' && text[1] == L'x') {
    if (text[2] == L'\0') return 0;
    DWORD value = 0;  // at most 7 digits fit after the prefix, so no overflow
    for (const WCHAR* p = text + 2; *p != L'\0'; ++p) {
      const int digit = HexDigitValue(*p);
      if (digit < 0) return 0;
      value = value * 16 + static_cast<DWORD>(digit);
    }
    if (value > 0xFFFF) return 0;
    SmbusBase = static_cast<USHORT>(value);
    return 1;
  }

  BOOL translated = FALSE;
  const UINT value = GetDlgItemInt(dialog, kSmbusBaseEdit, &translated, FALSE);
  if (!translated || value > 0xFFFF) return 0;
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
