// The "Tv Tuner" dialog: start-up checks and read-back, every control's command, and the preset save.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <vector>

#include "buses/serial_bus.h"
#include "platform/board_ports.h"
#include "tvpicture/tv_encoder.h"
#include "tvpicture/tvpicture.h"

namespace {

constexpr LPCWSTR kDriverKey = L"Drivers\\Display\\Kavro";
constexpr DWORD kWantedDisplayDevice = 2;  // the driver runs the TV-out card

constexpr BYTE kVersionRegister = 0x25;
constexpr BYTE kExpectedVersion = 0x3A;
constexpr BYTE kSerialSetupFailed = 0xF7;  // CR B0 after a failed card check

void ShowMessage(HWND dialog, LPCWSTR text) { MessageBoxW(dialog, text, nullptr, MB_OK); }

BYTE ReadRegister(BYTE index) {
  BYTE value = 0;
  TvEncoderRead(index, &value);
  return value;
}

// A 9-bit picture value: the low byte from its own register, bit 8 from register 0x08.
WORD ReadNineBits(BYTE low_register, int high_bit) {
  const BYTE high = ReadRegister(0x08);
  const BYTE low = ReadRegister(low_register);
  return static_cast<WORD>(low + 256 * ((high >> high_bit) & 1));
}

void CheckCardFailed(HWND dialog, LPCWSTR text) {
  UnlockExtendedRegisters();
  dispkit::WriteIndexed(dispkit::kCrBank, dispkit::kCrSerialBusSetup, kSerialSetupFailed);
  ShowMessage(dialog, text);
}

// The encoder's present values into the state and the dialog, unclamped.
void ReadBackPicture(HWND dialog) {
  PictureValues& p = Tuner.PictureSettings;
  p.HPosition = ReadNineBits(0x0A, 1);
  SetDlgItemInt(dialog, IDC_H_POSITION_DISPLAY, p.HPosition, FALSE);
  p.VPosition = ReadNineBits(0x0B, 0);
  SetDlgItemInt(dialog, IDC_V_POSITION_DISPLAY, p.VPosition, FALSE);
  p.ActiveArea = ReadNineBits(0x07, 2);
  SetDlgItemInt(dialog, IDC_ACTIVE_AREA_DISPLAY, p.ActiveArea, FALSE);
  p.BlackLevel = ReadRegister(0x09);
  SetDlgItemInt(dialog, IDC_BLACK_LEVEL_DISPLAY, p.BlackLevel, FALSE);
  p.Contrast = static_cast<BYTE>(ReadRegister(0x11) & 0x07);
  SetDlgItemInt(dialog, IDC_CONTRAST_DISPLAY, p.Contrast, FALSE);

  FilterChoices& f = Tuner.FilterSelections;
  const BYTE flicker = ReadRegister(0x01);
  f.ChromaFlicker = IDC_CHROMA_FLICKER_MINIMAL + ((flicker >> 4) & 3);
  f.LumaFlicker = IDC_LUMA_FLICKER_MINIMAL + ((flicker >> 2) & 3);
  f.TextEnhancement = IDC_TEXT_ENHANCEMENT_MAXIMUM + (flicker & 3);
  CheckRadioButton(dialog, IDC_CHROMA_FLICKER_MINIMAL, IDC_CHROMA_FLICKER_DOTCRAWL, f.ChromaFlicker);
  CheckRadioButton(dialog, IDC_LUMA_FLICKER_MINIMAL, IDC_LUMA_FLICKER_INVALID, f.LumaFlicker);
  CheckRadioButton(dialog, IDC_TEXT_ENHANCEMENT_MAXIMUM, IDC_TEXT_ENHANCEMENT_INVALID, f.TextEnhancement);
  const BYTE bandwidth = ReadRegister(0x03);
  f.ChromaBandwidth = IDC_CHROMA_BANDWIDTH_LOW + ((bandwidth >> 4) & 3);
  f.LumaBandwidth = IDC_LUMA_BANDWIDTH_LOW + (bandwidth & 1);
  CheckRadioButton(dialog, IDC_CHROMA_BANDWIDTH_LOW, IDC_CHROMA_BANDWIDTH_HIGH, f.ChromaBandwidth);
  CheckRadioButton(dialog, IDC_LUMA_BANDWIDTH_LOW, IDC_LUMA_BANDWIDTH_HIGH, f.LumaBandwidth);
}

// The stored presets into the state's copy; each failure is told and start goes on.
void LoadTVConfig(HWND dialog) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ERROR_SUCCESS) {
    ShowMessage(dialog, L"Registry Open failed !");
    return;
  }
  DWORD size = kTVConfigSize;
  DWORD type = REG_BINARY;
  const LONG status = RegQueryValueExW(key, L"TVConfig", nullptr, &type, Tuner.TVConfig, &size);
  if (status != ERROR_SUCCESS) ShowMessage(dialog, L"Registry Query TVConfig failed !");
  Tuner.StoredTVConfigLonger = status == ERROR_MORE_DATA;
  if (RegCloseKey(key) != ERROR_SUCCESS) ShowMessage(dialog, L"Registry Close failed !");
}

// "TVConfig" as it is stored now, at least as long as the copy (a shorter one zero-filled, as
// the start-up read leaves the records it did not fill); false when it cannot be read.
bool ReadStoredTVConfig(HKEY key, std::vector<BYTE>& bytes) {
  DWORD size = 0;
  DWORD type = REG_BINARY;
  if (RegQueryValueExW(key, L"TVConfig", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  bytes.assign(std::max<DWORD>(size, kTVConfigSize), 0);
  return RegQueryValueExW(key, L"TVConfig", nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS;
}

// Which filter group a button belongs to, for the commands of the five groups.
struct FilterGroup {
  int first, last;
  int FilterChoices::*selection;
};
constexpr FilterGroup kFilterGroups[] = {
    {IDC_CHROMA_BANDWIDTH_LOW, IDC_CHROMA_BANDWIDTH_HIGH, &FilterChoices::ChromaBandwidth},
    {IDC_LUMA_BANDWIDTH_LOW, IDC_LUMA_BANDWIDTH_HIGH, &FilterChoices::LumaBandwidth},
    {IDC_CHROMA_FLICKER_MINIMAL, IDC_CHROMA_FLICKER_DOTCRAWL, &FilterChoices::ChromaFlicker},
    {IDC_LUMA_FLICKER_MINIMAL, IDC_LUMA_FLICKER_INVALID, &FilterChoices::LumaFlicker},
    {IDC_TEXT_ENHANCEMENT_MAXIMUM, IDC_TEXT_ENHANCEMENT_INVALID, &FilterChoices::TextEnhancement},
};

// The value display of each property button, IDC_BLACK_LEVEL_BUTTON to IDC_ACTIVE_AREA_BUTTON.
constexpr int kPropertyDisplays[] = {IDC_BLACK_LEVEL_DISPLAY, IDC_CONTRAST_DISPLAY, IDC_H_POSITION_DISPLAY,
                                     IDC_V_POSITION_DISPLAY, IDC_ACTIVE_AREA_DISPLAY};

void ShowPictureValues(HWND dialog) {
  const PictureValues& p = Tuner.PictureSettings;
  SetDlgItemInt(dialog, IDC_H_POSITION_DISPLAY, p.HPosition, FALSE);
  SetDlgItemInt(dialog, IDC_V_POSITION_DISPLAY, p.VPosition, FALSE);
  SetDlgItemInt(dialog, IDC_ACTIVE_AREA_DISPLAY, p.ActiveArea, FALSE);
  SetDlgItemInt(dialog, IDC_BLACK_LEVEL_DISPLAY, p.BlackLevel, FALSE);
  SetDlgItemInt(dialog, IDC_CONTRAST_DISPLAY, p.Contrast, FALSE);
}

BOOL HandleCommand(HWND dialog, int id) {
  if (id >= IDC_BLACK_LEVEL_BUTTON && id <= IDC_ACTIVE_AREA_BUTTON) {
    Tuner.SelectedProperty = {id, kPropertyDisplays[id - IDC_BLACK_LEVEL_BUTTON]};
    CheckRadioButton(dialog, IDC_BLACK_LEVEL_BUTTON, IDC_ACTIVE_AREA_BUTTON, id);
    return TRUE;
  }
  if (id >= IDC_STEP1 && id <= IDC_STEP10) {
    Tuner.StepSize = id;
    CheckRadioButton(dialog, IDC_STEP1, IDC_STEP10, id);
    return TRUE;
  }
  for (const FilterGroup& group : kFilterGroups) {
    if (id < group.first || id > group.last) continue;
    Tuner.FilterSelections.*group.selection = id;
    CheckRadioButton(dialog, group.first, group.last, id);
    ApplyPictureSettings();
    return TRUE;
  }
  switch (id) {
    case IDC_DECREASE:
    case IDC_INCREASE:
      StepPictureValue(dialog, id == IDC_INCREASE ? 1 : 0);
      ApplyPictureSettings();
      return TRUE;
    case IDC_DEFAULT:
      RunModeProgram(dialog);
      ShowPictureValues(dialog);
      ApplyPictureSettings();
      return TRUE;
    case IDC_SAVE:
      // Only a save that reached the registry ends the program; after a failure the
      // dialog stays so that the tuned values are not lost.
      if (SaveTVConfig(dialog)) PostQuitMessage(0);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

DWORD ReadDriverDword(LPCWSTR name, DWORD default_value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return default_value;
  DWORD value = default_value;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS) {
    value = default_value;
  }
  RegCloseKey(key);
  return value;
}

int StartTuner(HWND dialog) {
  Tuner.DisplayDevice = ReadDriverDword(L"DisplayDevice", 0);
  if (Tuner.DisplayDevice != kWantedDisplayDevice) {
    ShowMessage(dialog, L"Resiatry [DisplayDevice] set wrong!");
    PostQuitMessage(0);
    return 0;
  }
  Tuner.StartupDisplayMode = ReadDriverDword(L"StartupDisplayMode", 0);
  if (Tuner.StartupDisplayMode % 3 == 2) Tuner.StartupDisplayMode = 0;
  Tuner.TVSignalMode = ReadDriverDword(L"TVSignalMode", 0);
  LoadTVConfig(dialog);
  CheckRadioButton(dialog, IDC_BLACK_LEVEL_BUTTON, IDC_ACTIVE_AREA_BUTTON, Tuner.SelectedProperty.Button);
  CheckRadioButton(dialog, IDC_STEP1, IDC_STEP10, Tuner.StepSize);

  BYTE version = 0;
  if (!TvEncoderRead(kVersionRegister, &version)) {
    CheckCardFailed(dialog, L"IIC Read Error!");
    return 0;
  }
  if (version != kExpectedVersion) {
    CheckCardFailed(dialog, L"Wrong TV-Out Card Version");
    return 0;
  }
  ReadBackPicture(dialog);
  return 1;
}

int SaveTVConfig(HWND dialog) {
  const int slot = PresetSlot(Tuner.TVSignalMode, Tuner.StartupDisplayMode);
  if (slot != kNoPresetSlot) PackPreset(Tuner.TVConfig + kPresetRecordSize * slot);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ERROR_SUCCESS) {
    ShowMessage(dialog, L"Registry Open failed !");
    return 0;
  }
  // A value longer than the copy was never read, so the copy's other records are zeros, not
  // the stored presets: the current record goes into the value as it is stored now, and
  // everything else of it (the other presets, the bytes past 24, its length) stays.
  std::vector<BYTE> stored;
  const BYTE* data = Tuner.TVConfig;
  DWORD size = kTVConfigSize;
  if (Tuner.StoredTVConfigLonger && ReadStoredTVConfig(key, stored)) {
    if (slot != kNoPresetSlot) {
      const BYTE* record = Tuner.TVConfig + kPresetRecordSize * slot;
      std::copy(record, record + kPresetRecordSize, stored.begin() + kPresetRecordSize * slot);
    }
    data = stored.data();
    size = static_cast<DWORD>(stored.size());
  }
  const bool saved = RegSetValueExW(key, L"TVConfig", 0, REG_BINARY, data, size) == ERROR_SUCCESS;
  if (!saved) ShowMessage(dialog, L"Save Registry Falied!");
  if (RegCloseKey(key) != ERROR_SUCCESS) ShowMessage(dialog, L"Registry Close failed !");
  return saved ? 1 : 0;
}

BOOL CALLBACK TvDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second) {
  (void)second;
  switch (message) {
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    case WM_INITDIALOG: return StartTuner(dialog);
    case WM_COMMAND: return HandleCommand(dialog, static_cast<int>(first & 0xFFFF));
    default: return FALSE;
  }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd) {
  (void)hPrevInstance;
  (void)lpCmdLine;
  (void)nShowCmd;
  HRSRC resource = FindResourceW(hInstance, MAKEINTRESOURCEW(IDD_TV_TUNER), RT_DIALOG);
  HGLOBAL dialog_template = LoadResource(hInstance, resource);
  return static_cast<int>(
      DialogBoxIndirectParamW(hInstance, static_cast<LPCDLGTEMPLATEW>(dialog_template), nullptr, TvDialogProc, 0));
}
