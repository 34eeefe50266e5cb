// The TV-out picture tuner: its state, the picture settings model, the mode programs and the dialog.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ce.h"
#include "tvpicture/dialog_ids.h"

// The five numeric picture values, as the encoder holds them.
struct PictureValues {
  WORD HPosition = 0;   // 0-511: register 0x0A, bit 8 in register 0x08 bit 1
  WORD VPosition = 0;   // 0-511: register 0x0B, bit 8 in register 0x08 bit 0
  WORD ActiveArea = 0;  // 0-511: register 0x07, bit 8 in register 0x08 bit 2
  BYTE BlackLevel = 0;  // 90-209: register 0x09
  BYTE Contrast = 0;    // 0-7: register 0x11 bits 2-0
};

// Each filter group's checked button; the field written is the identifier minus the
// group's first. The starting choices are register 0x01 = 0x38 and register 0x03 = 0x00.
struct FilterChoices {
  int ChromaBandwidth = IDC_CHROMA_BANDWIDTH_LOW;
  int LumaBandwidth = IDC_LUMA_BANDWIDTH_LOW;
  int ChromaFlicker = IDC_CHROMA_FLICKER_DOTCRAWL;
  int LumaFlicker = IDC_LUMA_FLICKER_MAXIMUM;
  int TextEnhancement = IDC_TEXT_ENHANCEMENT_MAXIMUM;
};

// Which value Increase and Decrease change: its radio button and its value display.
struct PropertyChoice {
  int Button = IDC_BLACK_LEVEL_BUTTON;
  int Display = IDC_BLACK_LEVEL_DISPLAY;
};

inline constexpr int kPresetRecordSize = 6;
inline constexpr int kPresetSlotCount = 4;
inline constexpr int kTVConfigSize = kPresetRecordSize * kPresetSlotCount;
inline constexpr int kNoPresetSlot = -1;

// The whole program state, with its starting values; a test resets it with `Tuner = {};`.
struct TvTunerState {
  PictureValues PictureSettings;
  FilterChoices FilterSelections;
  PropertyChoice SelectedProperty;
  int StepSize = IDC_STEP1;
  BYTE TVConfig[kTVConfigSize] = {};  // four PresetRecords, one per pair of driver modes
  // The stored value was longer than the copy, so the start-up read took none of it: Save then
  // changes only the current slot's record in the value as stored.
  bool StoredTVConfigLonger = false;
  DWORD DisplayDevice = 0;
  DWORD StartupDisplayMode = 0;
  DWORD TVSignalMode = 0;
};
extern TvTunerState Tuner;

// ---- Picture settings model and presets ----
int ClampPictureSettings();
// direction 1 = up, any other value = down.
int StepPictureValue(HWND dialog, int direction);
int ApplyPictureSettings();
int PackPreset(BYTE* destination);
int UnpackPreset(const BYTE* source);
// Slot 0-3 for TVSignalMode 0/1 and StartupDisplayMode modulo 3 of 0/1, else kNoPresetSlot.
int PresetSlot(DWORD signal_mode, DWORD display_mode);

// ---- Mode programs ----
int RunModeProgram(HWND dialog);

// ---- Dialog controller ----
DWORD ReadDriverDword(LPCWSTR name, DWORD default_value);
int StartTuner(HWND dialog);
int SaveTVConfig(HWND dialog);
BOOL CALLBACK TvDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second);
