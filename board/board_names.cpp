// The board's names: profiles, banks and the default board directory.
// SPDX-License-Identifier: MIT
#include "board/virtual_board.h"
#include "platform/board_directory.h"

namespace dispkit::board {

const char* ProfileName(Profile profile) { return profile == Profile::kFamily0 ? "family0" : "family1"; }

bool ParseProfile(const std::string& name, Profile& profile) {
  if (name == "family0") {
    profile = Profile::kFamily0;
  } else if (name == "family1") {
    profile = Profile::kFamily1;
  } else {
    return false;
  }
  return true;
}

const char* BankName(Bank bank) {
  switch (bank) {
    case Bank::kSr: return "sr";
    case Bank::kCr: return "cr";
    case Bank::kGr: break;
  }
  return "gr";
}

bool ParseBank(const std::string& name, Bank& bank) {
  for (Bank candidate : {Bank::kSr, Bank::kCr, Bank::kGr}) {
    if (name == BankName(candidate)) {
      bank = candidate;
      return true;
    }
  }
  return false;
}

std::string DefaultBoardDir() { return DefaultBoardDirectory(); }

}  // namespace dispkit::board
