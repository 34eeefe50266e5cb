// qe4470v3: the QE4470 encoder register editor's state, tables and operations.
// SPDX-License-Identifier: MIT
//
// One modal dialog (template 101) edits the encoder's 128 registers over the serial bus
// and 18 display-controller registers of the SR bank. Every register of both groups is
// read once at start into the groups' ValueImage; afterwards the program works from that
// copy and only writes, each command ending by showing, storing and writing CurrentValue.
#pragma once

#include <cstddef>

#include "platform/ce.h"
#include "qe4470v3/dialog_ids.h"

namespace qe4470v3 {

inline constexpr int kLabelChars = 30;  // 29 visible characters and the terminating zero
using RegisterLabel = wchar_t[kLabelChars];

inline constexpr int kCrGroup = 0;       // "CR": SR bank registers, whatever the labels say
inline constexpr int kEncoderGroup = 1;  // "QE4470 Reg": the encoder on the serial bus
inline constexpr int kGroupCount = 2;
inline constexpr int kCrGroupSize = 18;
inline constexpr int kEncoderGroupSize = 128;

extern const RegisterLabel kGroupNames[kGroupCount];
extern const RegisterLabel kCrNameTable[kCrGroupSize];
extern const BYTE kCrIndexTable[kCrGroupSize];
extern const RegisterLabel kEncoderNameTable[kEncoderGroupSize];
extern const BYTE kEncoderIndexTable[kEncoderGroupSize];

// What changes of one group: the list position the group's list selects when it is
// filled (-1: no register selected), and the last value read or written at each position.
template <std::size_t N>
struct RegisterGroup {
  int SelectedPosition = 0;
  BYTE ValueImage[N] = {};
};

struct EditorState {
  int CurrentGroup = kCrGroup;  // anything but 0 and 1: the group list reported no selection
  BYTE CurrentValue = 0;
  RegisterGroup<kCrGroupSize> CrGroup;
  RegisterGroup<kEncoderGroupSize> EncoderGroup;
};

// The program's one state; tests start afresh by assigning EditorState{}.
extern EditorState Editor;

BOOL CALLBACK EditorDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second);

// Operations of the dialog procedure; each returns 1.
int ReadAllGroups();
int FillGroupCombos(HWND dialog);
int RefillIndexCombo(HWND dialog);
int SelectCurrentRegister(HWND dialog);
int ShowCurrentValue(HWND dialog);
int StoreCurrentValue();
int WriteCurrentRegister();
int CommonTail(HWND dialog);

}  // namespace qe4470v3
