// regagent's register access, detection and device table on the virtual board, checked by the trace's port order.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "board/board_registers.h"
#include "tests/support/agent_test_support.h"

namespace regagent_test {
namespace {

using dispkit::board::Bank;
using dispkit::board::Profile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class RegisterAccessTest : public BoardFixture {};

std::vector<std::string> Without(std::vector<std::string> lines, const std::string& prefix) {
  std::erase_if(lines, [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  return lines;
}

// The agent's identity table is the board's: family 0's one word, then family 1's five.
TEST(IdentityTableTest, MatchesTheBoardsProfiles) {
  EXPECT_EQ(IdentityTable[0], dispkit::board::kFamily0Identity);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(IdentityTable[1 + i], dispkit::board::kFamily1Identities[i]) << i;
}

// Detection finds each profile's graphics device and its family; mapping makes the window.
TEST_F(RegisterAccessTest, DetectsAndMapsEachProfile) {
  struct Case {
    Profile profile;
    DWORD identity, family, window_size;
    const char* found_line;  // family 0 says whether FindFamily0Device found the device
  };
  const Case cases[] = {
      {Profile::kFamily0, dispkit::board::kFamily0Identity, 0, kFamily0WindowSize, "dbg Client: KAVROB3D GUI found"},
      {Profile::kFamily1, dispkit::board::kFamily1ProfileIdentity, 1, kFamily1WindowSize, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dispkit::board::ProfileName(c.profile));
    StartBoard(c.profile);
    EXPECT_EQ(DetectGraphicsDevice(), 1);
    EXPECT_EQ(Agent.detected.identity, c.identity);
    EXPECT_EQ(Agent.detected.family, c.family);
    EXPECT_EQ(Agent.detected.config_address & 0xFF0000FF, 0x80000000u);
    Trace();
    EXPECT_EQ(MapMmioWindow(Agent.config_image), 1);
    EXPECT_TRUE(Agent.window.mapped);
    EXPECT_EQ(Agent.window.size, c.window_size);
    const auto lines = Trace();
    if (c.found_line) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.found_line), lines.end());
    }
    EXPECT_EQ(lines.back(), "virtualcopy e4000000 " + dispkit::TraceHex(c.window_size) + " ok");
    TearDown();
  }
}

// A CR read of 0x11 sees bit 7 clear (the unlock just cleared it) and leaves it set, with
// family 0's SR11 bracket, in exact port order.
TEST_F(RegisterAccessTest, CrReadOf11SeesTheUnlock) {
  StartBoard(Profile::kFamily0);
  StartAgent();
  image_->SetBankRegister(Bank::kCr, 0x11, 0x05);
  Bytes request = Request(0x3, {{kBankSelectorOffset, SelectCr}, {kBankIndexOffset, 0x11}});
  EXPECT_EQ(ReadRegister(request.data()), 1);
  EXPECT_EQ(request[kBankValueOffset], 0x05);
  EXPECT_EQ(image_->GetBankRegister(Bank::kCr, 0x11), 0x85);
  EXPECT_THAT(Trace(), ElementsAre("out8 3c4 11", "out8 3c5 92",                                // unlock
                                   "out8 3d4 11", "in8 3d5 5", "out8 3d4 11", "out8 3d5 5",     //   CR11 bit 7 off
                                   "out8 3d4 11", "in8 3d5 5",                                  // the read
                                   "out8 3c4 11", "out8 3c5 87",                                // relock
                                   "out8 3d4 11", "in8 3d5 5", "out8 3d4 11", "out8 3d5 85"));  //   CR11 bit 7 on
}

// An SMBus read on family 1: SR08, CR38, CR39, the CR11 pair, the byte-data transaction with
// address byte 0x41 and command 0x05, then the relock; the byte lands in byte 6.
TEST_F(RegisterAccessTest, SmbusReadOnFamily1) {
  StartBoard(Profile::kFamily1);
  StartAgent();
  std::string error;
  ASSERT_TRUE(image_->SetSmbusRegister(0x20, 0x05, 0x5C, error)) << error;
  image_->SetBankRegister(Bank::kCr, 0x11, 0x80);
  Bytes request = Request(0x3, {{kBankSelectorOffset, SelectSmbus}, {kBankIndexOffset, 0x05}});
  ReadRegister(request.data());
  EXPECT_EQ(request[kBankValueOffset], 0x5C);
  EXPECT_EQ(image_->GetBankRegister(Bank::kCr, 0x11), 0x80);
  // Status reads depend on how long the host stays busy; everything else is fixed.
  EXPECT_THAT(Without(Trace(), "in8 5000"),
              ElementsAre("out8 3c4 8", "out8 3c5 6", "out8 3d4 38", "out8 3d5 48", "out8 3d4 39", "out8 3d5 a0",
                          "out8 3d4 11", "in8 3d5 80", "out8 3d4 11", "out8 3d5 0",  // unlock
                          "out8 5000 ff", "out8 5003 5", "out8 5004 41", "out8 5002 48", "in8 5005 5c", "out8 3d4 11",
                          "in8 3d5 0", "out8 3d4 11", "out8 3d5 80"));  // relock
}

// Banked requests by selector: writes reach the register, selector 7 reaches nothing but
// still runs the bracket, I/O ports use bytes 8-10.
TEST_F(RegisterAccessTest, BankedSelectors) {
  StartBoard(Profile::kFamily1);
  StartAgent();
  Bytes gr = Request(0x5, {{kBankSelectorOffset, SelectGr}, {kBankIndexOffset, 0x06}, {kBankValueOffset, 0x0E}});
  WriteRegister(gr.data());
  EXPECT_EQ(image_->GetBankRegister(Bank::kGr, 0x06), 0x0E);

  Bytes nothing = Request(0x3, {{kBankSelectorOffset, 7}, {kBankIndexOffset, 0x06}});
  const Bytes before = nothing;
  ReadRegister(nothing.data());
  EXPECT_EQ(nothing, before);
  Trace();

  Bytes io = Request(0x3, {{kBankSelectorOffset, SelectIoPort}});
  StoreWord(io.data() + kIoPortOffset, 0x3D4);  // the CR index port reads back the last index
  ReadRegister(io.data());
  EXPECT_EQ(io[kIoValueOffset], 0x11);  // the unlock's last index
}

// MMIO: a read with flags 0x0C at 0x10 takes base + 0x2110 between CR39 = 0x05 and 0x04; a
// write with flags 0 is the store alone.
TEST_F(RegisterAccessTest, MmioReadAndWrite) {
  StartBoard(Profile::kFamily1);
  StartAgent();
  std::string error;
  ASSERT_TRUE(image_->SetMmio(0x2110, 0xCAFEF00D, error)) << error;
  Bytes read = Request(0x20000003, {{kMmioFlagsOffset, 0x0C}, {kMmioOffsetOffset, 0x10}});
  EXPECT_EQ(ReadRegister(read.data()), 1);
  EXPECT_EQ(LoadDword(read.data() + kMmioValueOffset), 0xCAFEF00Du);
  EXPECT_THAT(Trace(), ElementsAre("out8 3d4 39", "out8 3d5 5", "out8 3d4 39", "out8 3d5 4"));

  Bytes write = Request(0x20000005, {{kMmioOffsetOffset, 0x40}});
  StoreDword(write.data() + kMmioValueOffset, 0x12345678);
  EXPECT_EQ(WriteRegister(write.data()), 1);
  DWORD value = 0;
  ASSERT_TRUE(image_->GetMmio(0x40, value, error)) << error;
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_THAT(Trace(), ElementsAre());

  // An offset that is no multiple of 4 is one dword at that byte: it straddles two aligned ones.
  Bytes odd_write = Request(0x20000005);
  StoreDword(odd_write.data() + kMmioOffsetOffset, 0x101);
  StoreDword(odd_write.data() + kMmioValueOffset, 0xAABBCCDD);
  WriteRegister(odd_write.data());
  ASSERT_TRUE(image_->GetMmio(0x100, value, error)) << error;
  EXPECT_EQ(value, 0xBBCCDD00u);
  ASSERT_TRUE(image_->GetMmio(0x104, value, error)) << error;
  EXPECT_EQ(value, 0x000000AAu);
  Bytes odd_read = Request(0x20000003, {{kMmioFlagsOffset, 0x04}});
  StoreDword(odd_read.data() + kMmioOffsetOffset, 0x103);
  ReadRegister(odd_read.data());
  EXPECT_EQ(LoadDword(odd_read.data() + kMmioValueOffset), 0x0000AABBu);
}

// A request that does not lie wholly inside the window, or any request while no window is
// mapped, is refused: nothing read or written, CR39 untouched, the request unchanged.
TEST_F(RegisterAccessTest, MmioOutsideTheWindowIsRefused) {
  StartBoard(Profile::kFamily1);
  StartAgent();
  struct Case {
    const char* name;
    BYTE flags;
    DWORD offset;
    bool inside;
  };
  const Case cases[] = {
      {"last dword", 0x04, kFamily1WindowSize - 4, true},
      {"one byte past", 0x04, kFamily1WindowSize - 3, false},
      {"high block's last dword", 0x0C, kFamily1WindowSize - 0x2100 - 4, true},
      {"high block one past", 0x0C, kFamily1WindowSize - 0x2100 - 3, false},
      {"wraps 32 bits", 0x0C, 0xFFFFDF00, false},
  };
  std::string error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes read = Request(0x20000003, {{kMmioFlagsOffset, c.flags}});
    StoreDword(read.data() + kMmioOffsetOffset, c.offset);
    StoreDword(read.data() + kMmioValueOffset, 0xA5A5A5A5);
    const Bytes sent = read;
    EXPECT_EQ(ReadRegister(read.data()), c.inside ? 1 : 0);
    EXPECT_EQ(Trace().size(), c.inside ? 4u : 0u);
    if (!c.inside) {
      EXPECT_EQ(read, sent);
    }
    Bytes write = sent;
    StoreDword(write.data(), 0x20000005);
    EXPECT_EQ(WriteRegister(write.data()), c.inside ? 1 : 0);
  }
  // Nothing landed past the window's last dword; the inside writes did land.
  DWORD value = 0;
  ASSERT_TRUE(image_->GetMmio(kFamily1WindowSize - 4, value, error)) << error;
  EXPECT_EQ(value, 0xA5A5A5A5u);
}

// Family 0 with no function of vendor 0x1023: "not found", no mapping, MMIO refused.
TEST_F(RegisterAccessTest, Family0WithoutItsDeviceMapsNothing) {
  StartBoard(Profile::kFamily0);
  auto functions = image_->PciFunctions();
  std::erase_if(functions, [](const dispkit::board::PciFunctionInfo& f) { return LoadWord(f.config) == 0x1023; });
  std::string error;
  ASSERT_TRUE(image_->SetPciFunctions(functions, error)) << error;
  DetectGraphicsDevice();
  EXPECT_EQ(Agent.detected.identity, 0u);
  Trace();
  EXPECT_EQ(MapMmioWindow(Agent.config_image), 0);
  const auto lines = Trace();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "dbg Client: KAVROB3D GUI not found!"), 1);
  EXPECT_TRUE(
      std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("virtualcopy", 0) == 0; }));
  EXPECT_EQ(Agent.window.base, nullptr);
  Bytes read = Request(0x20000003, {{kMmioFlagsOffset, 0x04}});
  EXPECT_EQ(ReadRegister(read.data()), 0);
  EXPECT_THAT(Trace(), ElementsAre());
}

// Configuration bytes of a registered device: a read at 0x41 ORs bits 8-15 of register 0x40
// into byte 9; a write of 0xAB at 0x43 replaces the top byte and writes the dword back.
TEST_F(RegisterAccessTest, ConfigurationReadAndWrite) {
  StartBoard(Profile::kFamily1);
  StartAgent();
  auto functions = image_->PciFunctions();
  for (auto& f : functions) {
    if (LoadDword(f.config) == dispkit::board::kFamily1ProfileIdentity) StoreDword(f.config + 0x40, 0x11223344);
  }
  std::string error;
  ASSERT_TRUE(image_->SetPciFunctions(functions, error)) << error;
  const Bytes block = Block(0, dispkit::board::kFamily1ProfileIdentity);
  EXPECT_EQ(AddDevice(block.data()), 1);
  ASSERT_EQ(Agent.devices.count, 1);
  const std::string address = dispkit::TraceHex(Agent.devices.slots[0].config_address + 0x40);
  Trace();

  Bytes read = Request(0x60000003, {{kPciRegisterOffset, 0x41}, {kPciValueOffset, 0x80}});
  StoreDword(read.data() + kPciIdentityOffset, dispkit::board::kFamily1ProfileIdentity);
  ReadRegister(read.data());
  EXPECT_EQ(read[kPciValueOffset], 0x80 | 0x33);
  EXPECT_THAT(Trace(), ElementsAre("out32 cf8 " + address, "in32 cfc 11223344"));

  Bytes write = Request(0x60000005, {{kPciRegisterOffset, 0x43}, {kPciValueOffset, 0xAB}});
  StoreDword(write.data() + kPciIdentityOffset, dispkit::board::kFamily1ProfileIdentity);
  WriteRegister(write.data());
  EXPECT_THAT(Trace(),
              ElementsAre("out32 cf8 " + address, "in32 cfc 11223344", "out32 cf8 " + address, "out32 cfc ab223344"));

  // Each lane of the last dword (0xFC-0xFF): a read takes its own byte, a write keeps the
  // other three as read.
  const std::string last = dispkit::TraceHex(Agent.devices.slots[0].config_address + 0xFC);
  struct Lane {
    BYTE offset;
    BYTE byte_read;
    const char* written;
  };
  // Bytes whose bits 0x5A does not cover, so a lane mask that keeps any bit of the old byte shows.
  const Lane lanes[] = {{0xFC, 0xF0, "out32 cfc a5c3e15a"},
                        {0xFD, 0xE1, "out32 cfc a5c35af0"},
                        {0xFE, 0xC3, "out32 cfc a55ae1f0"},
                        {0xFF, 0xA5, "out32 cfc 5ac3e1f0"}};
  for (const Lane& lane : lanes) {
    SCOPED_TRACE(lane.offset);
    functions = image_->PciFunctions();
    for (auto& f : functions) {
      if (LoadDword(f.config) == dispkit::board::kFamily1ProfileIdentity) StoreDword(f.config + 0xFC, 0xA5C3E1F0);
    }
    ASSERT_TRUE(image_->SetPciFunctions(functions, error)) << error;
    Bytes lane_read = Request(0x60000003, {{kPciRegisterOffset, lane.offset}});
    StoreDword(lane_read.data() + kPciIdentityOffset, dispkit::board::kFamily1ProfileIdentity);
    ReadRegister(lane_read.data());
    EXPECT_EQ(lane_read[kPciValueOffset], lane.byte_read);
    Bytes lane_write = Request(0x60000005, {{kPciRegisterOffset, lane.offset}, {kPciValueOffset, 0x5A}});
    StoreDword(lane_write.data() + kPciIdentityOffset, dispkit::board::kFamily1ProfileIdentity);
    Trace();
    WriteRegister(lane_write.data());
    EXPECT_THAT(Trace(), ElementsAre("out32 cf8 " + last, "in32 cfc a5c3e1f0", "out32 cf8 " + last, lane.written));
  }

  // An unregistered device and address spaces 2 and 4-7 reach nothing.
  for (DWORD word : {0x60000003u, 0x40000003u, 0x80000003u, 0xE0000003u}) {
    Bytes other = Request(word);
    StoreDword(other.data() + kPciIdentityOffset, 0x12345678);
    const Bytes before = other;
    EXPECT_EQ(ReadRegister(other.data()), word >= 0x80000000u ? 0 : 1) << std::hex << word;
    EXPECT_EQ(other, before);
  }
  EXPECT_THAT(Trace(), ElementsAre());

  // Identity word 0 is what the empty slots hold, not a registered device: neither a read
  // nor a write goes to the configuration ports (their address 0 lacks the enable bit).
  Bytes empty_slot = Request(0x60000007, {{kPciRegisterOffset, 0x41}, {kPciValueOffset, 0xAB}});
  const Bytes before = empty_slot;
  ReadRegister(empty_slot.data());
  WriteRegister(empty_slot.data());
  EXPECT_EQ(empty_slot, before);
  DWORD empty_address = 0;
  EXPECT_FALSE(LookupDevice(0, empty_address));
  EXPECT_THAT(Trace(), ElementsAre());
}

// The device table: a known key walks nothing, a full table gives slot 19 to a newcomer,
// and a failed add on a full table leaves slot 19 findable.
TEST_F(RegisterAccessTest, DeviceTableSlots) {
  StartBoard(Profile::kFamily1);
  StartAgent();
  for (int i = 0; i < kDeviceSlots; ++i)
    Agent.devices.slots[i] = {0x1000u + static_cast<unsigned>(i), 0x80000000u + (static_cast<unsigned>(i) << 11)};
  Agent.devices.count = kDeviceSlots;

  const Bytes known = Block(0, 0x1003);
  EXPECT_EQ(AddDevice(known.data()), 1);
  EXPECT_THAT(Trace(), ElementsAre());
  EXPECT_EQ(Agent.devices.count, 19);  // the full table was cut back to 19 first

  const Bytes missing = Block(0, 0x12345678);
  EXPECT_EQ(AddDevice(missing.data()), 1);
  EXPECT_EQ(Trace().size(), 2u * 768);  // every function of buses 0-2 probed
  EXPECT_EQ(Agent.devices.count, 19);
  DWORD address = 0;
  EXPECT_TRUE(LookupDevice(0x1013, address));  // slot 19, beyond the count
  EXPECT_EQ(address, 0x80000000u + (19 << 11));

  const Bytes graphics = Block(0, dispkit::board::kFamily1ProfileIdentity);
  EXPECT_EQ(AddDevice(graphics.data()), 1);
  EXPECT_EQ(Agent.devices.count, 20);
  EXPECT_EQ(Agent.devices.slots[19].identity, dispkit::board::kFamily1ProfileIdentity);
  EXPECT_EQ(Agent.devices.slots[19].config_address, Agent.detected.config_address);
  EXPECT_EQ(Agent.devices.slots[18].identity, 0x1012u);

  const Bytes zero = Block(0, 0);
  EXPECT_EQ(AddDevice(zero.data()), 0);
}

// A configuration block: flags 0 leave it as sent; a read flag fills dwords 0-63.
TEST_F(RegisterAccessTest, ConfigBlockReads) {
  StartBoard(Profile::kFamily0);
  StartAgent();
  Bytes block = Block(0x01, dispkit::board::kFamily0Identity);
  AddDevice(block.data());
  Bytes unread = Block(0x00, dispkit::board::kFamily0Identity);
  unread[100] = 0x77;
  const Bytes sent = unread;
  EXPECT_EQ(ReadConfigBlock(unread.data()), 1);
  EXPECT_EQ(unread, sent);
  EXPECT_EQ(ReadConfigBlock(block.data()), 1);
  EXPECT_EQ(LoadDword(block.data() + 4), dispkit::board::kFamily0Identity);
  EXPECT_EQ(LoadDword(block.data() + 4 + 0x14), dispkit::board::kMmioPhysicalBase);  // its second BAR
  Bytes stranger = Block(0x01, 0x12345678);
  EXPECT_EQ(ReadConfigBlock(stranger.data()), 0);
  // A block naming identity word 0 (an empty slot's) reads nothing.
  Trace();
  Bytes empty_slot = Block(0x01, 0);
  const Bytes zeroed = empty_slot;
  EXPECT_EQ(ReadConfigBlock(empty_slot.data()), 0);
  EXPECT_EQ(empty_slot, zeroed);
  EXPECT_THAT(Trace(), ElementsAre());
}

}  // namespace
}  // namespace regagent_test
