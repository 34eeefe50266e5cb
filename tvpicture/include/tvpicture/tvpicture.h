// The TV-out picture tuner: its state, the picture settings model, the mode programs and the dialog.
#pragma once

#include "platform/ce.h"

// Control identifiers of dialog template 101.
enum TvTunerControl : int {
  kBlackLevelButton = 1000,
  kContrastButton = 1001,
  kHPositionButton = 1002,
  kVPositionButton = 1003,
  kActiveAreaButton = 1004,
  kDecreaseButton = 1005,
  kIncreaseButton = 1006,
  kHPositionDisplay = 1008,
  kVPositionDisplay = 1009,
  kActiveAreaDisplay = 1010,
  kBlackLevelDisplay = 1011,
  kContrastDisplay = 1012,
  kStep1Button = 1015,
  kStep5Button = 1016,
  kStep10Button = 1017,
  kDefaultButton = 1018,
  kSaveButton = 1019,
  kChromaBandwidthFirst = 1021,  // Low, Medium, Med-high, High
  kChromaBandwidthLast = 1024,
  kLumaBandwidthFirst = 1027,  // Low, High
  kLumaBandwidthLast = 1028,
  kChromaFlickerFirst = 1030,  // Minimal, Slight, Maximum, DotCrawl
  kChromaFlickerLast = 1033,
  kLumaFlickerFirst = 1035,  // Minimal, Slight, Maximum, Invalid
  kLumaFlickerLast = 1038,
  kTextEnhancementFirst = 1040,  // Maximum, Slight, Minimal, Invalid
  kTextEnhancementLast = 1043,
};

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
  int ChromaBandwidth = kChromaBandwidthFirst;
  int LumaBandwidth = kLumaBandwidthFirst;
  int ChromaFlicker = 1033;    // DotCrawl
  int LumaFlicker = 1037;      // Maximum
  int TextEnhancement = 1040;  // Maximum
};

// Which value Increase and Decrease change: its radio button and its value display.
struct PropertyChoice {
  int Button = kBlackLevelButton;
  int Display = kBlackLevelDisplay;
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
  int StepSize = kStep1Button;
  BYTE TVConfig[kTVConfigSize] = {};  // four PresetRecords, one per pair of driver modes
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
