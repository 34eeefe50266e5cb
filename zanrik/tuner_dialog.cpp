// The register tuner's entry and dialog procedure: which control leads to which operations, in order.
// SPDX-License-Identifier: MIT
#include "zanrik/zanrik.h"

namespace {

LONG GroupListSelection(HWND dialog) {
  return static_cast<LONG>(SendDlgItemMessageW(dialog, IDC_GROUP_LIST, CB_GETCURSEL, 0, 0));
}

void ApplyOverlayOffset() {
  StoreOverlayOffset();
  ProgramOverlayWindow();
}

// EN_UPDATE of the H or V edit: the edit's text is the new offset (0 when it is no number).
void TakeEditedOffset(HWND dialog, int edit, LONG& offset) {
  ReadOverlayGeometry(dialog);
  offset = static_cast<LONG>(GetDlgItemInt(dialog, edit, nullptr, FALSE));
  ApplyOverlayOffset();
}

// "-" and "+": setting the edit's text runs TakeEditedOffset inside the call, then the button
// stores and programs once more. The offset is shown unsigned, so -1 reads 4294967295.
void StepOverlayOffset(HWND dialog, int edit, LONG& offset, DWORD step) {
  ReadOverlayGeometry(dialog);
  offset = static_cast<LONG>(static_cast<DWORD>(offset) + step);
  SetDlgItemInt(dialog, edit, static_cast<UINT>(offset), FALSE);
  ApplyOverlayOffset();
}

constexpr DWORD kMinusOne = 0xFFFFFFFFu;

BOOL InitTunerDialog(HWND dialog) {
  SmbusBase = kDefaultSmbusBase;
  ReadAllGroups();
  FillGroupCombos(dialog);
  Zanrik.CurrentGroup = GroupListSelection(dialog);
  StoreSelectedPosition(dialog);
  ShowCurrentValue(dialog);
  ReadStoredOverlayOffset();
  // Each of these raises the edit's notifications before it returns: the offsets are stored and
  // programmed as found, and the base edit's notifications end in CommonTail.
  SetDlgItemInt(dialog, IDC_H_POSITION_EDIT, static_cast<UINT>(Zanrik.H), FALSE);
  SetDlgItemInt(dialog, IDC_V_POSITION_EDIT, static_cast<UINT>(Zanrik.V), FALSE);
  SetDlgItemInt(dialog, IDC_SMBUS_BASE_EDIT, SmbusBase, FALSE);
  return 1;
}

BOOL HandleCommand(HWND dialog, int control, int code) {
  // Stage 1: notifications with a handler of their own.
  if (code == CBN_SELCHANGE && control == IDC_GROUP_LIST) {
    Zanrik.CurrentGroup = GroupListSelection(dialog);
    // Runs while the index list still shows the old group: the new group takes over its position.
    StoreSelectedPosition(dialog);
    ReadCurrentRegister();
    RefillIndexCombo(dialog);
  } else if (code == CBN_SELCHANGE && control == IDC_INDEX_LIST) {
    StoreSelectedPosition(dialog);
    ReadCurrentRegister();
  } else if (code == EN_KILLFOCUS && control == IDC_SMBUS_BASE_EDIT) {
    if (!ParseSmbusBase(dialog)) SmbusBase = kDefaultSmbusBase;
  } else if (code == EN_UPDATE && control == IDC_H_POSITION_EDIT) {
    TakeEditedOffset(dialog, IDC_H_POSITION_EDIT, Zanrik.H);
    return 1;
  } else if (code == EN_UPDATE && control == IDC_V_POSITION_EDIT) {
    TakeEditedOffset(dialog, IDC_V_POSITION_EDIT, Zanrik.V);
    return 1;
  }

  // Stage 2: the control alone, whatever the notification.
  if (control >= IDC_BIT0_BOX && control <= IDC_BIT7_BOX) {
    ToggleBit(control - IDC_BIT0_BOX);
  } else if (control == IDC_TEST_BOX) {
    ReadAllGroups();
    RunBlockTest();
  } else if (control == IDC_H_MINUS) {
    StepOverlayOffset(dialog, IDC_H_POSITION_EDIT, Zanrik.H, kMinusOne);
    return 1;
  } else if (control == IDC_H_PLUS) {
    StepOverlayOffset(dialog, IDC_H_POSITION_EDIT, Zanrik.H, 1);
    return 1;
  } else if (control == IDC_V_MINUS) {
    StepOverlayOffset(dialog, IDC_V_POSITION_EDIT, Zanrik.V, kMinusOne);
    return 1;
  } else if (control == IDC_V_PLUS) {
    StepOverlayOffset(dialog, IDC_V_POSITION_EDIT, Zanrik.V, 1);
    return 1;
  }
  return CommonTail(dialog);
}

}  // namespace

// Ends every command except the offset edits and buttons: show, cache and write back the value.
int CommonTail(HWND dialog) {
  ShowCurrentValue(dialog);
  StoreCurrentValue();
  WriteCurrentRegister();
  return 1;
}

BOOL CALLBACK TunerDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second) {
  (void)second;
  switch (message) {
    case WM_INITDIALOG: return InitTunerDialog(dialog);
    case WM_COMMAND: return HandleCommand(dialog, LOWORD(first), HIWORD(first));
    case WM_CLOSE: EndDialog(dialog, 0); return 1;
    default: return 0;
  }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd) {
  (void)hPrevInstance;
  (void)lpCmdLine;
  (void)nShowCmd;
  HRSRC resource = FindResourceW(hInstance, MAKEINTRESOURCEW(IDD_TUNER), RT_DIALOG);
  HGLOBAL dialog_template = LoadResource(hInstance, resource);
  return static_cast<int>(
      DialogBoxIndirectParamW(hInstance, static_cast<LPCDLGTEMPLATEW>(dialog_template), nullptr, TunerDialogProc, 0));
}
