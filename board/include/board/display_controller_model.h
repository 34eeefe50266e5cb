// The display controller's SR, CR and GR banks: index ports that read back, data ports onto 256 registers.
// SPDX-License-Identifier: MIT
//
// Inline: every bank access of every program runs through here with the image locked.
#pragma once

#include "board/board_state.h"

namespace dispkit::board {

inline RegisterBankState& BankState(ImageState& state, Bank bank) {
  switch (bank) {
    case Bank::kSr: return state.display.sr;
    case Bank::kCr: return state.display.cr;
    case Bank::kGr: break;
  }
  return state.display.gr;
}

inline std::uint8_t ReadBankRegister(ImageState& state, Bank bank, std::uint8_t index) {
  if (bank == Bank::kCr && index == kCrSerialBus) return SerialBusReadCrA0(state.serial_bus);
  return BankState(state, bank).registers[index];
}

inline void WriteBankRegister(ImageState& state, Bank bank, std::uint8_t index, std::uint8_t value) {
  if (bank == Bank::kCr && index == kCrSerialBus) {
    SerialBusWriteCrA0(state.serial_bus, value);
    return;
  }
  BankState(state, bank).registers[index] = value;
}

// The bank behind a port, and whether the port is its index port.
inline bool BankForPort(std::uint16_t port, Bank& bank, bool& is_index) {
  switch (port) {
    case kSrIndexPort:
      bank = Bank::kSr;
      is_index = true;
      return true;
    case kSrDataPort:
      bank = Bank::kSr;
      is_index = false;
      return true;
    case kCrIndexPort:
      bank = Bank::kCr;
      is_index = true;
      return true;
    case kCrDataPort:
      bank = Bank::kCr;
      is_index = false;
      return true;
    case kGrIndexPort:
      bank = Bank::kGr;
      is_index = true;
      return true;
    case kGrDataPort:
      bank = Bank::kGr;
      is_index = false;
      return true;
    default: return false;
  }
}

inline bool DisplayRead8(ImageState& state, std::uint16_t port, std::uint8_t& value) {
  Bank bank;
  bool is_index;
  if (!BankForPort(port, bank, is_index)) return false;
  RegisterBankState& registers = BankState(state, bank);
  value = is_index ? registers.index : ReadBankRegister(state, bank, registers.index);
  return true;
}

inline bool DisplayWrite8(ImageState& state, std::uint16_t port, std::uint8_t value) {
  Bank bank;
  bool is_index;
  if (!BankForPort(port, bank, is_index)) return false;
  RegisterBankState& registers = BankState(state, bank);
  if (is_index) {
    registers.index = value;
  } else {
    WriteBankRegister(state, bank, registers.index, value);
  }
  return true;
}

}  // namespace dispkit::board
