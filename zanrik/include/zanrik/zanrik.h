// The display register tuner: its state, dialog controls and operations (groups, SMBus entry, overlay window 1).
// SPDX-License-Identifier: MIT
#pragma once

#include "buses/smbus_host.h"
#include "platform/board_ports.h"
#include "platform/ce.h"
#include "zanrik/dialog_ids.h"

// The base the tuner starts with, and goes back to when the base edit's text is refused.
constexpr USHORT kDefaultSmbusBase = dispkit::kSmbusDefaultBase;

constexpr int kGroupCount = 4;  // SR, CR, SM Bus, GR, in group-list order
constexpr int kGroupPositions = 256;

// The part of a register group that changes at run time; names and index tables are constant data.
struct RegisterGroupState {
  LONG SelectedPosition = 0;
  BYTE ValueImage[kGroupPositions] = {};
};

// Everything the tuner keeps, with its starting values. SmbusBase lives with the SMBus transactions.
struct ZanrikState {
  LONG CurrentGroup = 0;
  BYTE CurrentValue = 0;
  // Set by the first read of a register into CurrentValue. Until then there is nothing to write
  // back: the starting 0 never came from the hardware.
  bool CurrentValueFromRegister = false;
  RegisterGroupState Groups[kGroupCount];

  // Overlay window 1: the offsets the engineer sets and the driver's geometry as last read.
  LONG H = 0;
  LONG V = 0;
  DWORD Width = 0;
  DWORD Height = 0;
  DWORD Left = 0;
  DWORD Top = 0;

  BYTE byGetData[4] = {};  // what the block test read back
};

extern ZanrikState Zanrik;

// Register groups, index tables and value cache. Every operation returns 1.
int ReadAllGroups();
int ReadCurrentRegister();
int WriteCurrentRegister();
int StoreCurrentValue();
int StoreSelectedPosition(HWND dialog);
int FillGroupCombos(HWND dialog);
int RefillIndexCombo(HWND dialog);
int ShowCurrentValue(HWND dialog);
int ToggleBit(int bit);

// SMBus base entry and block test.
int ParseSmbusBase(HWND dialog);
void RunBlockTest();

// Overlay window 1.
int ReadOverlayGeometry(HWND dialog);
int ReadStoredOverlayOffset();
int StoreOverlayOffset();
int ProgramOverlayWindow();

// The dialog.
int CommonTail(HWND dialog);
BOOL CALLBACK TunerDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second);
