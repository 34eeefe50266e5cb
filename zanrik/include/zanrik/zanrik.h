// The display register tuner: its state, dialog controls and operations (groups, SMBus entry, overlay window 1).
#pragma once

#include "buses/smbus_host.h"
#include "platform/ce.h"

// Controls of dialog template 101 that the program talks to.
constexpr int kBit0Box = 1007;  // bit box 1007 + n shows bit n; 1014 is bit 7
constexpr int kBit7Box = 1014;
constexpr int kGroupList = 1016;
constexpr int kIndexList = 1018;
constexpr int kDecimalValue = 1019;
constexpr int kHexValue = 1022;
constexpr int kTestBox = 1023;
constexpr int kSmbusBaseEdit = 1024;
constexpr int kHPositionEdit = 1028;
constexpr int kVPositionEdit = 1029;
constexpr int kHMinusButton = 1034;
constexpr int kHPlusButton = 1035;
constexpr int kVMinusButton = 1036;
constexpr int kVPlusButton = 1037;

constexpr int kTunerDialogTemplate = 101;
constexpr USHORT kDefaultSmbusBase = 0x5000;

constexpr int kGroupCount = 4;      // SR, CR, SM Bus, GR, in group-list order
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
