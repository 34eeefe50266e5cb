// Overlay window 1: the driver's geometry and stored offsets in its registry key, and CR86-CR8D.
// SPDX-License-Identifier: MIT
#include "platform/board_ports.h"
#include "zanrik/zanrik.h"

namespace {

constexpr const WCHAR* kDisplayDriverKey = L"Drivers\\Display\\Kavro";

struct GeometryValue {
  const WCHAR* name;
  const WCHAR* failure;
  DWORD ZanrikState::*field;
};

// Read in this order; a failure stops at the value that failed.
constexpr GeometryValue kGeometryValues[] = {
    {L"Window1Width", L"Registry Window1Width Query failed !", &ZanrikState::Width},
    {L"Window1Height", L"Registry Window1Height Query failed !", &ZanrikState::Height},
    {L"Window1Left", L"Registry Window1Left Query failed !", &ZanrikState::Left},
    {L"Window1Top", L"Registry Window1Top Query failed !", &ZanrikState::Top},
};

void SetDwordValue(HKEY key, const WCHAR* name, DWORD value) {
  BYTE data[4];
  for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));  // little-endian, as stored
  RegSetValueExW(key, name, 0, REG_DWORD, data, sizeof data);
}

// The value as a 32-bit offset, or 0 when it cannot be read as one.
LONG QueryStoredOffset(HKEY key, const WCHAR* name) {
  DWORD type = REG_DWORD;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return 0;
  }
  return static_cast<LONG>(value);
}

// A position goes into two registers: bits 0-7 at `index`, bits 8-15 at `index` + 1.
void WritePosition(BYTE index, DWORD position) {
  dispkit::WriteIndexed(dispkit::kCrBank, index, static_cast<BYTE>(position));
  dispkit::WriteIndexed(dispkit::kCrBank, static_cast<BYTE>(index + 1), static_cast<BYTE>(position >> 8));
}

}  // namespace

int ReadOverlayGeometry(HWND dialog) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayDriverKey, 0, 0, &key) != ERROR_SUCCESS) {
    MessageBoxW(dialog, L"Registry Open failed !", nullptr, MB_OK);
    return 0;
  }
  // Type and size are set once; each query passes on the size the one before reported.
  DWORD type = REG_DWORD;
  DWORD size = 4;
  for (const GeometryValue& value : kGeometryValues) {
    DWORD& field = Zanrik.*value.field;
    if (RegQueryValueExW(key, value.name, nullptr, &type, reinterpret_cast<LPBYTE>(&field), &size) != ERROR_SUCCESS) {
      MessageBoxW(dialog, value.failure, nullptr, MB_OK);
      RegCloseKey(key);
      return 0;
    }
  }
  RegCloseKey(key);
  return 1;
}

// At start the offsets are taken from the key, so that opening the tuner does not move the overlay
// back to offset 0; each offset that cannot be read starts at 0.
int ReadStoredOverlayOffset() {
  Zanrik.H = 0;
  Zanrik.V = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayDriverKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  Zanrik.H = QueryStoredOffset(key, L"Window1H");
  Zanrik.V = QueryStoredOffset(key, L"Window1V");
  RegCloseKey(key);
  return 1;
}

int StoreOverlayOffset() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDisplayDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    return 1;
  }
  SetDwordValue(key, L"ManualTuneW1", 0);
  SetDwordValue(key, L"Window1H", static_cast<DWORD>(Zanrik.H));
  SetDwordValue(key, L"Window1V", static_cast<DWORD>(Zanrik.V));
  RegCloseKey(key);
  return 1;
}

int ProgramOverlayWindow() {
  // 32-bit two's-complement sums; the end is start + size, without subtracting one.
  DWORD x = Zanrik.Left + static_cast<DWORD>(Zanrik.H);
  DWORD y = Zanrik.Top + static_cast<DWORD>(Zanrik.V);
  WritePosition(0x86, x);
  WritePosition(0x88, y);
  x += Zanrik.Width;
  y += Zanrik.Height;
  WritePosition(0x8A, x);
  WritePosition(0x8C, y);
  return 1;
}
