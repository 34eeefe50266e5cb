// qe4470v3: the encoder register editor's dialog procedure, group operations and WinMain.
// SPDX-License-Identifier: MIT
#include "qe4470v3/qe4470v3.h"

#include <cstdio>

#include "buses/encoder_serial.h"
#include "platform/board_ports.h"
#include "platform/said_once.h"

namespace qe4470v3 {

const RegisterLabel kGroupNames[kGroupCount] = {L"CR", L"QE4470 Reg"};

const BYTE kCrIndexTable[kCrGroupSize] = {0x30, 0x5D, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66,
                                          0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F};

const RegisterLabel kCrNameTable[kCrGroupSize] = {
    L"CR30", L"CR5D", L"CR60", L"CR61", L"CR62", L"CR63", L"CR64", L"CR65", L"CR66",
    L"CR67", L"CR68", L"CR69", L"CR6A", L"CR6B", L"CR6C", L"CR6D", L"CR6E", L"CR6F",
};

// Position p is register p.
const BYTE kEncoderIndexTable[kEncoderGroupSize] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
    0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
    0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
    0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E,
    0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71,
    0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

const RegisterLabel kEncoderNameTable[kEncoderGroupSize] = {
    L"Index00 Input Frame Format",
    L"Index01 Input Sync Format",
    L"Index02 Scaling/Chroma Filter",
    L"Index03 Luma Filter",
    L"Index04 Output Mode",
    L"Index05 Control Register 1",
    L"Index06 Control Register 2",
    L"Index07 Start Active Video",
    L"Index08 Start HPosition",
    L"Index09 Start VPosition",
    L"Index0A Cr Amp Factor",
    L"Index0B Black Level",
    L"Index0C Luma Amp Factor",
    L"Index0D Cb Amp Factor",
    L"Index0E Power Management",
    L"Index0F Status Register",
    L"Index10 Special Effect 0",
    L"Index11 Special Effect 1",
    L"Index12 PLL D2 Value",
    L"Index13 PLL D Value",
    L"Index14 PLL N Value",
    L"Index15 PLL Overflow",
    L"Index16 Sub-carrier Value 0",
    L"Index17 Sub-carrier Value 1",
    L"Index18 Sub-carrier Value 2",
    L"Index19 Sub-carrier Value 3",
    L"Index1A",
    L"Index1B Version ID",
    L"Index1C Overflow Register",
    L"Index1D Testing Register 0",
    L"Index1E Testing Register 1",
    L"Index1F Testing Register 2",
    L"Index20 TV Sync step",
    L"Index21 TV burst",
    L"Index22 TV sub-carrier",
    L"Index23 TV Blank",
    L"Index24 TV Signal Overflow",
    L"Index25",
    L"Index26",
    L"Index27",
    L"Index28",
    L"Index29",
    L"Index2A",
    L"Index2B",
    L"Index2C",
    L"Index2D",
    L"Index2E",
    L"Index2F",
    L"Index30",
    L"Index31",
    L"Index32",
    L"Index33",
    L"Index34",
    L"Index35",
    L"Index36",
    L"Index37",
    L"Index38",
    L"Index39",
    L"Index3A",
    L"Index3B",
    L"Index3C",
    L"Index3D",
    L"Index3E",
    L"Index3F",
    L"Index40",
    L"Index41",
    L"Index42",
    L"Index43",
    L"Index44",
    L"Index45",
    L"Index46",
    L"Index47",
    L"Index48",
    L"Index49",
    L"Index4A Threshold",
    L"Index4B Delta",
    L"Index4C",
    L"Index4D",
    L"Index4E",
    L"Index4F",
    L"Index50",
    L"Index51",
    L"Index52",
    L"Index53",
    L"Index54",
    L"Index55",
    L"Index56",
    L"Index57",
    L"Index58",
    L"Index59",
    L"Index5A",
    L"Index5B",
    L"Index5C",
    L"Index5D",
    L"Index5E",
    L"Index5F",
    L"Index60",
    L"Index61",
    L"Index62",
    L"Index63",
    L"Index64",
    L"Index65",
    L"Index66",
    L"Index67",
    L"Index68",
    L"Index69",
    L"Index6A",
    L"Index6B",
    L"Index6C",
    L"Index6D",
    L"Index6E",
    L"Index6F",
    L"Index70",
    L"Index71",
    L"Index72",
    L"Index73",
    L"Index74",
    L"Index75",
    L"Index76",
    L"Index77",
    L"Index78",
    L"Index79",
    L"Index7A",
    L"Index7B",
    L"Index7C",
    L"Index7D",
    L"Index7E",
    L"Index7F",
};

EditorState Editor;

namespace {

const wchar_t kComboFailedText[] = L"Initialize Dialog Combox Failed !";

// One group's tables and state side by side; a list position p means entry p of each.
struct GroupTables {
  int* selected_position;
  BYTE* value_image;
  const BYTE* index_table;
  const RegisterLabel* name_table;
  int size;
};

// The tables of the CurrentGroup; false for a group number that names no group.
bool FindCurrentGroup(GroupTables& group) {
  switch (Editor.CurrentGroup) {
    case kCrGroup:
      group = {&Editor.CrGroup.SelectedPosition, Editor.CrGroup.ValueImage, kCrIndexTable, kCrNameTable, kCrGroupSize};
      return true;
    case kEncoderGroup:
      group = {&Editor.EncoderGroup.SelectedPosition, Editor.EncoderGroup.ValueImage, kEncoderIndexTable,
               kEncoderNameTable, kEncoderGroupSize};
      return true;
    default: return false;
  }
}

bool IsInGroup(const GroupTables& group, int position) { return position >= 0 && position < group.size; }

LRESULT SendToList(HWND dialog, int list, UINT message, WPARAM first = 0, LPARAM second = 0) {
  return SendDlgItemMessageW(dialog, list, message, first, second);
}

void AppendToList(HWND dialog, int list, const wchar_t* label) {
  SendToList(dialog, list, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(label));
}

// The index list for the CurrentGroup, with its SelectedPosition selected; the list is
// appended to, never sorted, so list position p stays table position p.
void FillIndexList(HWND dialog) {
  GroupTables group;
  if (!FindCurrentGroup(group)) {
    MessageBoxW(dialog, kComboFailedText, nullptr, MB_OK);
    return;
  }
  for (int position = 0; position < group.size; ++position)
    AppendToList(dialog, IDC_INDEX_LIST, group.name_table[position]);
  // A position with no register in this group (carried over from a longer group) selects nothing.
  const int selected = IsInGroup(group, *group.selected_position) ? *group.selected_position : -1;
  SendToList(dialog, IDC_INDEX_LIST, CB_SETCURSEL, static_cast<WPARAM>(selected));
}

// The "CR" group goes through the SR bank: the labels are the encoder board's names for these
// registers, the controller decodes them in its sequencer bank.
BYTE ReadSrRegister(BYTE index) { return dispkit::ReadIndexed(dispkit::kSrBank, index); }
void WriteSrRegister(BYTE index, BYTE value) { dispkit::WriteIndexed(dispkit::kSrBank, index, value); }

// The lines CR A0 shows low, as the bus-free test read them.
const char* LowLines(BYTE levels) {
  const bool data_low = !(levels & dispkit::kSerialBusDataIn);
  const bool clock_low = !(levels & dispkit::kSerialBusClockIn);
  if (data_low && clock_low) return "the data and clock lines stay low";
  return data_low ? "the data line stays low" : "the clock line stays low";
}

// The frames sample no acknowledge, so the start's pass is the one place to notice that no
// encoder register came from the encoder: every read found the bus busy (the entry kept its 0),
// or gave all ones (nothing pulled the data line low: no device, or no bus at all).
void SayWhenNoRegisterWasRead(int busy_reads, int all_ones_reads) {
  if (busy_reads + all_ones_reads != kEncoderGroupSize) return;
  char line[200];
  if (busy_reads == kEncoderGroupSize) {
    const unsigned levels = EncoderBusLevels();
    std::snprintf(line, sizeof line,
                  "the serial bus on CR A0 was never free (CR A0 reads 0x%02x: %s); the QE4470 registers shown are "
                  "0, not from the encoder",
                  levels, LowLines(static_cast<BYTE>(levels)));
    dispkit::SayOnce("serial bus CR A0", line);
    return;
  }
  std::snprintf(line, sizeof line,
                "the QE4470 at 0x%02x does not answer on CR A0 (every register reads 0xff); the registers shown are "
                "not from it",
                static_cast<unsigned>(EncoderAddress >> 1));
  dispkit::SayOnce("QE4470 0x20", line);
}

}  // namespace

int ReadAllGroups() {
  for (int position = 0; position < kCrGroupSize; ++position)
    Editor.CrGroup.ValueImage[position] = ReadSrRegister(kCrIndexTable[position]);
  // On a busy bus the entry keeps what it held (0 from the start).
  int busy_reads = 0, all_ones_reads = 0;
  for (int position = 0; position < kEncoderGroupSize; ++position) {
    BYTE& entry = Editor.EncoderGroup.ValueImage[position];
    if (!EncoderRead(EncoderAddress, kEncoderIndexTable[position], &entry)) ++busy_reads;
    else if (entry == 0xFF) ++all_ones_reads;
  }
  SayWhenNoRegisterWasRead(busy_reads, all_ones_reads);
  return 1;
}

int FillGroupCombos(HWND dialog) {
  for (const RegisterLabel& name : kGroupNames) AppendToList(dialog, IDC_GROUP_LIST, name);
  SendToList(dialog, IDC_GROUP_LIST, CB_SETCURSEL, static_cast<WPARAM>(Editor.CurrentGroup));
  FillIndexList(dialog);
  return 1;
}

int RefillIndexCombo(HWND dialog) {
  SendToList(dialog, IDC_INDEX_LIST, CB_RESETCONTENT);
  FillIndexList(dialog);
  return 1;
}

int SelectCurrentRegister(HWND dialog) {
  GroupTables group;
  if (!FindCurrentGroup(group)) return 1;
  const int position = static_cast<int>(SendToList(dialog, IDC_INDEX_LIST, CB_GETCURSEL));
  if (IsInGroup(group, position)) {
    *group.selected_position = position;
    Editor.CurrentValue = group.value_image[position];
  } else {
    // No selection, or a position carried over from a longer group: no register is
    // selected, and CurrentValue stays as shown until the engineer picks one.
    *group.selected_position = -1;
  }
  return 1;
}

int ShowCurrentValue(HWND dialog) {
  SetDlgItemInt(dialog, IDC_DECIMAL_VALUE, Editor.CurrentValue, FALSE);
  wchar_t text[20] = L"0x";
  _itow(Editor.CurrentValue, text + 2, 16);
  SetDlgItemTextW(dialog, IDC_HEX_VALUE, text);
  for (int bit = 0; bit < 8; ++bit) {
    const WPARAM check = (Editor.CurrentValue >> bit) & 1 ? BST_CHECKED : BST_UNCHECKED;
    SendDlgItemMessageW(dialog, IDC_BIT0_BOX + bit, BM_SETCHECK, check, 0);
  }
  return 1;
}

int StoreCurrentValue() {
  GroupTables group;
  if (FindCurrentGroup(group) && IsInGroup(group, *group.selected_position))
    group.value_image[*group.selected_position] = Editor.CurrentValue;
  return 1;
}

int WriteCurrentRegister() {
  GroupTables group;
  if (!FindCurrentGroup(group) || !IsInGroup(group, *group.selected_position)) return 1;
  const BYTE index = group.index_table[*group.selected_position];
  if (Editor.CurrentGroup == kCrGroup) WriteSrRegister(index, Editor.CurrentValue);
  else EncoderWrite(EncoderAddress, index, Editor.CurrentValue);
  return 1;
}

int CommonTail(HWND dialog) {
  ShowCurrentValue(dialog);
  StoreCurrentValue();
  WriteCurrentRegister();
  return 1;
}

BOOL CALLBACK EditorDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM) {
  switch (message) {
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    case WM_INITDIALOG:
      ReadAllGroups();
      FillGroupCombos(dialog);
      Editor.CurrentGroup = static_cast<int>(SendToList(dialog, IDC_GROUP_LIST, CB_GETCURSEL));
      SelectCurrentRegister(dialog);
      ShowCurrentValue(dialog);
      return TRUE;
    case WM_COMMAND: {
      const int control = LOWORD(first);
      const int code = HIWORD(first);
      if (code == CBN_SELCHANGE && control == IDC_GROUP_LIST) {
        // The new group takes over the position still selected in the old group's list.
        Editor.CurrentGroup = static_cast<int>(SendToList(dialog, IDC_GROUP_LIST, CB_GETCURSEL));
        SelectCurrentRegister(dialog);
        RefillIndexCombo(dialog);
      } else if (code == CBN_SELCHANGE && control == IDC_INDEX_LIST) {
        SelectCurrentRegister(dialog);
      }
      if (control >= IDC_BIT0_BOX && control <= IDC_BIT7_BOX)
        Editor.CurrentValue = static_cast<BYTE>(Editor.CurrentValue ^ (1u << (control - IDC_BIT0_BOX)));
      // Every command, whatever its control, shows, stores and writes the value once more.
      return CommonTail(dialog);
    }
    default: return FALSE;
  }
}

}  // namespace qe4470v3

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDD_EDITOR), RT_DIALOG);
  HGLOBAL dialog_template = LoadResource(instance, found);
  return static_cast<int>(DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(dialog_template), nullptr,
                                                  qe4470v3::EditorDialogProc, 0));
}
