// The picture settings model: stepping and clamping, the writes to the encoder, and the presets.
// SPDX-License-Identifier: MIT
#include <initializer_list>

#include "tvpicture/tv_encoder.h"
#include "tvpicture/tvpicture.h"

TvTunerState Tuner;

namespace {

// Encoder registers of the picture values.
constexpr BYTE kRegisterFlicker = 0x01;    // chroma flicker 5-4, luma flicker 3-2, text enhancement 1-0
constexpr BYTE kRegisterBandwidth = 0x03;  // chroma bandwidth 5-4, luma bandwidth 2 and 0
constexpr BYTE kRegisterActiveArea = 0x07;
constexpr BYTE kRegisterHighBits = 0x08;  // bit 0 V, bit 1 H, bit 2 Active Area: bit 8 of each
constexpr BYTE kRegisterBlackLevel = 0x09;
constexpr BYTE kRegisterHPosition = 0x0A;
constexpr BYTE kRegisterVPosition = 0x0B;
constexpr BYTE kRegisterContrast = 0x11;
constexpr BYTE kLumaBandwidthHigh = 0x05;  // bits 2 and 0 together

constexpr WORD kPositionMax = 511;
constexpr BYTE kBlackLevelMin = 90;
constexpr BYTE kBlackLevelAbove = 209;  // above this the level drops to 208, not 209
constexpr BYTE kBlackLevelTop = 208;
constexpr BYTE kContrastMax = 7;

// The field of a filter group: the checked identifier minus the first; 0 when the
// selection is not one of the group's buttons.
int FilterField(int selection, int first, int last) {
  return selection >= first && selection <= last ? selection - first : 0;
}

BYTE Low8(WORD value) { return static_cast<BYTE>(value & 0xFF); }
int Bit8(WORD value) { return (value >> 8) & 1; }

// Register 0x08 and preset byte 1 share this layout.
BYTE HighBits(const PictureValues& p) {
  return static_cast<BYTE>(Bit8(p.VPosition) | (Bit8(p.HPosition) << 1) | (Bit8(p.ActiveArea) << 2));
}

int StepOf(int step_button) {
  switch (step_button) {
    case IDC_STEP5: return 5;
    case IDC_STEP10: return 10;
    default: return 1;
  }
}

template <typename Value>
void Step(Value& value, int step, bool up) {
  value = static_cast<Value>(up ? value + step : value - step);  // wraps in the value's width
}

}  // namespace

int ClampPictureSettings() {
  PictureValues& p = Tuner.PictureSettings;
  for (WORD* value : {&p.HPosition, &p.VPosition, &p.ActiveArea}) {
    if (*value > kPositionMax) *value = kPositionMax;
  }
  if (p.BlackLevel < kBlackLevelMin) p.BlackLevel = kBlackLevelMin;
  if (p.BlackLevel > kBlackLevelAbove) p.BlackLevel = kBlackLevelTop;
  if (p.Contrast > kContrastMax) p.Contrast = kContrastMax;
  return 1;
}

int StepPictureValue(HWND dialog, int direction) {
  const int step = StepOf(Tuner.StepSize);
  const bool up = direction == 1;
  CheckRadioButton(dialog, IDC_BLACK_LEVEL_BUTTON, IDC_ACTIVE_AREA_BUTTON, Tuner.SelectedProperty.Button);
  PictureValues& p = Tuner.PictureSettings;
  const int display = Tuner.SelectedProperty.Display;
  switch (display) {
    case IDC_H_POSITION_DISPLAY: Step(p.HPosition, step, up); break;
    case IDC_V_POSITION_DISPLAY: Step(p.VPosition, step, up); break;
    case IDC_ACTIVE_AREA_DISPLAY: Step(p.ActiveArea, step, up); break;
    case IDC_BLACK_LEVEL_DISPLAY: Step(p.BlackLevel, step, up); break;
    case IDC_CONTRAST_DISPLAY: Step(p.Contrast, step, up); break;
    default: return 1;
  }
  ClampPictureSettings();
  UINT shown = 0;
  switch (display) {
    case IDC_H_POSITION_DISPLAY: shown = p.HPosition; break;
    case IDC_V_POSITION_DISPLAY: shown = p.VPosition; break;
    case IDC_ACTIVE_AREA_DISPLAY: shown = p.ActiveArea; break;
    case IDC_BLACK_LEVEL_DISPLAY: shown = p.BlackLevel; break;
    default: shown = p.Contrast; break;
  }
  SetDlgItemInt(dialog, display, shown, FALSE);
  return 1;
}

int ApplyPictureSettings() {
  ClampPictureSettings();
  Sleep(50);  // 50 ms before the first write of every apply
  const PictureValues& p = Tuner.PictureSettings;
  const FilterChoices& f = Tuner.FilterSelections;
  TvEncoderWrite(kRegisterHPosition, Low8(p.HPosition));
  TvEncoderWrite(kRegisterVPosition, Low8(p.VPosition));
  TvEncoderWrite(kRegisterActiveArea, Low8(p.ActiveArea));
  TvEncoderWrite(kRegisterBlackLevel, p.BlackLevel);
  BYTE unused = 0;
  TvEncoderRead(kRegisterBlackLevel, &unused);
  TvEncoderWrite(kRegisterContrast, p.Contrast);
  TvEncoderWrite(kRegisterHighBits, HighBits(p));
  const int chroma_bandwidth = FilterField(f.ChromaBandwidth, IDC_CHROMA_BANDWIDTH_LOW, IDC_CHROMA_BANDWIDTH_HIGH);
  const int luma_high = f.LumaBandwidth == IDC_LUMA_BANDWIDTH_HIGH ? kLumaBandwidthHigh : 0;
  TvEncoderWrite(kRegisterBandwidth, static_cast<BYTE>(chroma_bandwidth * 16 + luma_high));
  const int chroma_flicker = FilterField(f.ChromaFlicker, IDC_CHROMA_FLICKER_MINIMAL, IDC_CHROMA_FLICKER_DOTCRAWL);
  const int luma_flicker = FilterField(f.LumaFlicker, IDC_LUMA_FLICKER_MINIMAL, IDC_LUMA_FLICKER_INVALID);
  const int text = FilterField(f.TextEnhancement, IDC_TEXT_ENHANCEMENT_MAXIMUM, IDC_TEXT_ENHANCEMENT_INVALID);
  TvEncoderWrite(kRegisterFlicker, static_cast<BYTE>(chroma_flicker * 16 + luma_flicker * 4 + text));
  return 1;
}

int PackPreset(BYTE* destination) {
  const PictureValues& p = Tuner.PictureSettings;
  destination[0] = Low8(p.ActiveArea);
  destination[1] = HighBits(p);
  destination[2] = p.BlackLevel;
  destination[3] = Low8(p.HPosition);
  destination[4] = Low8(p.VPosition);
  destination[5] = p.Contrast;
  return 1;
}

int UnpackPreset(const BYTE* source) {
  PictureValues& p = Tuner.PictureSettings;
  p.ActiveArea = static_cast<WORD>(source[0] + 256 * ((source[1] >> 2) & 1));
  p.BlackLevel = source[2];
  p.HPosition = static_cast<WORD>(source[3] + 256 * ((source[1] >> 1) & 1));
  p.VPosition = static_cast<WORD>(source[4] + 256 * (source[1] & 1));
  p.Contrast = source[5];
  return 1;
}

int PresetSlot(DWORD signal_mode, DWORD display_mode) {
  const DWORD remainder = display_mode % 3;
  if (signal_mode > 1 || remainder > 1) return kNoPresetSlot;
  return static_cast<int>(signal_mode + 2 * remainder);
}
