// Register groups of the tuner: name and index tables, the access path of each group, the value cache.
// SPDX-License-Identifier: MIT
#include "platform/board_ports.h"
#include "zanrik/zanrik.h"

ZanrikState Zanrik;

namespace {

constexpr int kNameLength = 20;  // UTF-16 code units per name, zero-padded

using NameTable = WCHAR[kGroupPositions][kNameLength];
using IndexTable = BYTE[kGroupPositions];

// The group list, in group order: list position equals group number because the list is appended to.
constexpr WCHAR kGroupNameTable[kGroupCount][kNameLength] = {L"SR", L"CR", L"SM Bus", L"GR"};

struct NameTableData {
  NameTable names;
};

// Entry i is the prefix followed by i in two upper-case hexadecimal digits: "SR00" ... "SRFF".
constexpr NameTableData MakeNameTable(WCHAR first, WCHAR second) {
  constexpr WCHAR kDigits[] = L"0123456789ABCDEF";
  NameTableData table{};
  for (int i = 0; i < kGroupPositions; ++i) {
    table.names[i][0] = first;
    table.names[i][1] = second;
    table.names[i][2] = kDigits[i >> 4];
    table.names[i][3] = kDigits[i & 0xF];
  }
  return table;
}

struct IndexTableData {
  IndexTable indexes;
};

// Every group maps a position to the register of the same number; all accesses still go through
// the table so that a group with gaps only needs a different table.
constexpr IndexTableData MakeIndexTable() {
  IndexTableData table{};
  for (int i = 0; i < kGroupPositions; ++i) table.indexes[i] = static_cast<BYTE>(i);
  return table;
}

// The SM Bus group's names use "SM", not the shown name.
constexpr NameTableData kNameTables[kGroupCount] = {MakeNameTable(L'S', L'R'), MakeNameTable(L'C', L'R'),
                                                    MakeNameTable(L'S', L'M'), MakeNameTable(L'G', L'R')};
constexpr IndexTableData kIndexTables[kGroupCount] = {MakeIndexTable(), MakeIndexTable(), MakeIndexTable(),
                                                      MakeIndexTable()};

// The SM Bus group's device answers at address byte 0x43 for reads and 0x42 for writes (7-bit 0x21);
// the register index is the command byte.
constexpr BYTE kSmbusDeviceRead = 0x43;
constexpr BYTE kSmbusDeviceWrite = 0x42;

BYTE ReadSmbusDevice(BYTE index) { return SmbusReadByte(kSmbusDeviceRead, index); }
void WriteSmbusDevice(BYTE index, BYTE value) { SmbusWriteByte(kSmbusDeviceWrite, index, value); }

struct RegisterGroupPath {
  BYTE (*read)(BYTE index);
  void (*write)(BYTE index, BYTE value);
};

// A bank register: its index port, then its data port, with nothing between the two halves.
template <const dispkit::VgaRegisterBank& Bank>
BYTE ReadBankRegister(BYTE index) {
  return dispkit::ReadIndexed(Bank, index);
}

template <const dispkit::VgaRegisterBank& Bank>
void WriteBankRegister(BYTE index, BYTE value) {
  dispkit::WriteIndexed(Bank, index, value);
}

constexpr RegisterGroupPath kGroupPaths[kGroupCount] = {
    {ReadBankRegister<dispkit::kSrBank>, WriteBankRegister<dispkit::kSrBank>},  // SR
    {ReadBankRegister<dispkit::kCrBank>, WriteBankRegister<dispkit::kCrBank>},  // CR
    {ReadSmbusDevice, WriteSmbusDevice},                                        // SM Bus
    {ReadBankRegister<dispkit::kGrBank>, WriteBankRegister<dispkit::kGrBank>},  // GR
};

bool CurrentGroupIsValid() { return Zanrik.CurrentGroup >= 0 && Zanrik.CurrentGroup < kGroupCount; }

RegisterGroupState& CurrentGroupState() { return Zanrik.Groups[Zanrik.CurrentGroup]; }

BYTE SelectedIndex() { return kIndexTables[Zanrik.CurrentGroup].indexes[CurrentGroupState().SelectedPosition]; }

LRESULT SendToControl(HWND dialog, int control, UINT message, WPARAM first = 0, LPARAM second = 0) {
  return SendDlgItemMessageW(dialog, control, message, first, second);
}

void AppendToList(HWND dialog, int control, const WCHAR* text) {
  SendToControl(dialog, control, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
}

// Steps 3 and 4 of filling the lists: the current group's names, or the message when there is none.
void FillIndexCombo(HWND dialog) {
  if (!CurrentGroupIsValid()) {
    MessageBoxW(dialog, L"Initialize Dialog Combox Failed !", nullptr, MB_OK);
    return;
  }
  for (const auto& name : kNameTables[Zanrik.CurrentGroup].names) AppendToList(dialog, IDC_INDEX_LIST, name);
  SendToControl(dialog, IDC_INDEX_LIST, CB_SETCURSEL, static_cast<WPARAM>(CurrentGroupState().SelectedPosition));
}

}  // namespace

int ReadAllGroups() {
  for (int group = 0; group < kGroupCount; ++group) {
    for (int position = 0; position < kGroupPositions; ++position) {
      Zanrik.Groups[group].ValueImage[position] = kGroupPaths[group].read(kIndexTables[group].indexes[position]);
    }
  }
  return 1;
}

int ReadCurrentRegister() {
  if (!CurrentGroupIsValid()) return 1;
  Zanrik.CurrentValue = kGroupPaths[Zanrik.CurrentGroup].read(SelectedIndex());
  Zanrik.CurrentValueFromRegister = true;
  CurrentGroupState().ValueImage[CurrentGroupState().SelectedPosition] = Zanrik.CurrentValue;
  return 1;
}

int WriteCurrentRegister() {
  if (!CurrentGroupIsValid() || !Zanrik.CurrentValueFromRegister) return 1;
  kGroupPaths[Zanrik.CurrentGroup].write(SelectedIndex(), Zanrik.CurrentValue);
  return 1;
}

int StoreCurrentValue() {
  if (!CurrentGroupIsValid()) return 1;
  CurrentGroupState().ValueImage[CurrentGroupState().SelectedPosition] = Zanrik.CurrentValue;
  return 1;
}

int StoreSelectedPosition(HWND dialog) {
  if (!CurrentGroupIsValid()) return 1;
  const LRESULT selection = SendToControl(dialog, IDC_INDEX_LIST, CB_GETCURSEL);
  // An index list without a selection (-1) leaves the group where it was.
  if (selection >= 0 && selection < kGroupPositions) {
    CurrentGroupState().SelectedPosition = static_cast<LONG>(selection);
  }
  return 1;
}

int FillGroupCombos(HWND dialog) {
  for (const auto& name : kGroupNameTable) AppendToList(dialog, IDC_GROUP_LIST, name);
  SendToControl(dialog, IDC_GROUP_LIST, CB_SETCURSEL, static_cast<WPARAM>(Zanrik.CurrentGroup));
  FillIndexCombo(dialog);
  return 1;
}

int RefillIndexCombo(HWND dialog) {
  SendToControl(dialog, IDC_INDEX_LIST, CB_RESETCONTENT);
  FillIndexCombo(dialog);
  return 1;
}

int ShowCurrentValue(HWND dialog) {
  SetDlgItemInt(dialog, IDC_DECIMAL_VALUE, Zanrik.CurrentValue, FALSE);
  WCHAR text[10] = L"0x";
  _itow(Zanrik.CurrentValue, text + 2, 16);
  SetDlgItemTextW(dialog, IDC_HEX_VALUE, text);
  for (int bit = 0; bit < 8; ++bit) {
    SendToControl(dialog, IDC_BIT0_BOX + bit, BM_SETCHECK, (Zanrik.CurrentValue >> bit) & 1);
  }
  return 1;
}

int ToggleBit(int bit) {
  // The register is read again just before the change: the shown value may be stale.
  ReadCurrentRegister();
  Zanrik.CurrentValue = static_cast<BYTE>(Zanrik.CurrentValue ^ (1u << bit));
  return 1;
}
