// The virtual board (stub bodies until the models land).
#include "board/virtual_board.h"

namespace dispkit::board {

const char* ProfileName(Profile profile) { return profile == Profile::kFamily0 ? "family0" : "family1"; }
bool ParseProfile(const std::string&, Profile&) { return false; }
std::string DefaultBoardDir() { return {}; }
bool InitBoard(const std::string&, Profile, bool, std::string& error) { error = "not yet"; return false; }
bool EnsureBoard(const std::string&, bool& created, std::string& error) { created = false; error = "not yet"; return false; }
bool UseVirtualBoard(const std::string&, std::string& error) { error = "not yet"; return false; }
const char* BankName(Bank) { return "cr"; }
bool ParseBank(const std::string&, Bank&) { return false; }

BoardImage::~BoardImage() {}
bool BoardImage::Open(const std::string&, std::string& error) { error = "not yet"; return false; }
void BoardImage::Close() {}
void BoardImage::Reset() {}
Profile BoardImage::GetProfile() const { return Profile::kFamily0; }
std::uint8_t BoardImage::In8(std::uint16_t) { return 0xFF; }
void BoardImage::Out8(std::uint16_t, std::uint8_t) {}
std::uint16_t BoardImage::In16(std::uint16_t) { return 0xFFFF; }
void BoardImage::Out16(std::uint16_t, std::uint16_t) {}
std::uint32_t BoardImage::In32(std::uint16_t) { return 0xFFFFFFFFu; }
void BoardImage::Out32(std::uint16_t, std::uint32_t) {}
std::uint32_t BoardImage::BusData(std::uint32_t, std::uint32_t, std::uint32_t, void*, std::uint32_t, std::uint32_t) { return 0; }
bool BoardImage::MapPhysical(void*, std::uint64_t, std::uint32_t) { return false; }
int BoardImage::Escape(int, int, const void*, int, void*) { return 0; }
std::uint8_t BoardImage::GetBankRegister(Bank, std::uint8_t) { return 0; }
void BoardImage::SetBankRegister(Bank, std::uint8_t, std::uint8_t) {}
void BoardImage::GetBank(Bank, std::uint8_t (&)[256]) {}
bool BoardImage::GetSmbusRegister(unsigned, unsigned, std::uint8_t&, std::string&) { return false; }
bool BoardImage::SetSmbusRegister(unsigned, unsigned, std::uint8_t, std::string&) { return false; }
std::vector<std::uint8_t> BoardImage::SmbusLastBlock() { return {}; }
std::uint64_t BoardImage::MmioBase() { return 0; }
std::uint32_t BoardImage::MmioSize() { return 0; }
bool BoardImage::GetMmio(std::uint32_t, std::uint32_t&, std::string&) { return false; }
bool BoardImage::SetMmio(std::uint32_t, std::uint32_t, std::string&) { return false; }
std::vector<PciFunctionInfo> BoardImage::PciFunctions() { return {}; }
bool BoardImage::SetPciFunctions(const std::vector<PciFunctionInfo>&, std::string&) { return false; }
bool BoardImage::SetFault(const std::string&, bool, unsigned, std::string&) { return false; }
std::string BoardImage::DescribeFaults() { return {}; }
BoardSettings BoardImage::GetSettings() { return {}; }
void BoardImage::SetAnswerWord(std::uint32_t) {}
void BoardImage::SetSmbusBusyReads(unsigned) {}
std::vector<EscapeRecord> BoardImage::LastEscapes() { return {}; }
void BoardImage::Lock() {}
void BoardImage::Unlock() {}
SerialBusState& BoardImage::SerialBus() { static SerialBusState bus; return bus; }
BoardImage* BackendImage() { return nullptr; }

const PortBackend kVirtualBoardBackend = {"virtual-board", "the virtual board", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace dispkit::board
