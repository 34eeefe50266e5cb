// The picture settings model: stepping and clamping, the registers of an apply, presets and slots.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/test_double.h"
#include "tvpicture_test_support.h"
#include "tvpicture/tvpicture.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tvpicture_test::EncoderTransactions;

class PictureSettingsTest : public BusWithoutDeviceTest {
 protected:
  void SetUp() override {
    Tuner = {};
    BusWithoutDeviceTest::SetUp();
  }
};

// Wrapping in the value's own width comes before clamping; Black Level above 209 drops to 208.
TEST_F(PictureSettingsTest, StepWrapsThenClamps) {
  struct Case {
    int button, display;
    unsigned start;
    int step_button, direction;
    unsigned expected;
  };
  const Case cases[] = {
      {1000, 1011, 209, 1015, 1, 208},  // Black Level: 210 is above 209
      {1000, 1011, 205, 1017, 1, 208}, {1000, 1011, 200, 1015, 1, 201},
      {1000, 1011, 90, 1017, 0, 90},                                    // 80 is raised to the bottom
      {1000, 1011, 5, 1017, 0, 208},                                    // wraps to 251
      {1002, 1008, 510, 1016, 1, 511},                                  // H Position
      {1002, 1008, 3, 1016, 0, 511},                                    // wraps to 65534
      {1002, 1008, 0, 1015, 0, 511},   {1003, 1009, 100, 1017, 2, 90},  // V Position: any direction but 1 is down
      {1004, 1010, 300, 1099, 1, 301},  // Active Area: an unknown step button steps by 1
      {1001, 1012, 0, 1015, 0, 7},      // Contrast wraps to 255
      {1001, 1012, 6, 1016, 1, 7},
  };
  for (const auto& c : cases) {
    Tuner = {};
    Tuner.SelectedProperty = {c.button, c.display};
    Tuner.StepSize = c.step_button;
    PictureValues& p = Tuner.PictureSettings;
    WORD* words[] = {&p.HPosition, &p.VPosition, &p.ActiveArea};
    BYTE* bytes[] = {&p.BlackLevel, &p.Contrast};
    const bool is_word = c.display <= 1010;
    if (is_word) *words[c.display - 1008] = static_cast<WORD>(c.start);
    else *bytes[c.display - 1011] = static_cast<BYTE>(c.start);
    EXPECT_EQ(StepPictureValue(nullptr, c.direction), 1);
    const unsigned now = is_word ? *words[c.display - 1008] : *bytes[c.display - 1011];
    EXPECT_EQ(now, c.expected) << "display " << c.display << " from " << c.start;
  }
  // A display identifier of none of the five values changes nothing, not even by clamping.
  Tuner = {};
  Tuner.SelectedProperty = {1000, 1013};
  Tuner.PictureSettings.BlackLevel = 5;
  StepPictureValue(nullptr, 1);
  EXPECT_EQ(Tuner.PictureSettings.BlackLevel, 5);
}

TEST_F(PictureSettingsTest, PresetPacksAndUnpacksTheFiveValues) {
  Tuner.PictureSettings = {0x1A5, 0x0FF, 0x123, 120, 3};
  BYTE record[6] = {};
  EXPECT_EQ(PackPreset(record), 1);
  EXPECT_THAT(record, ElementsAre(0x23, 0x06, 0x78, 0xA5, 0xFF, 0x03));
  Tuner = {};
  EXPECT_EQ(UnpackPreset(record), 1);
  const PictureValues& p = Tuner.PictureSettings;
  EXPECT_EQ(p.HPosition, 0x1A5);
  EXPECT_EQ(p.VPosition, 0x0FF);
  EXPECT_EQ(p.ActiveArea, 0x123);
  EXPECT_EQ(p.BlackLevel, 120);
  EXPECT_EQ(p.Contrast, 3);
  // Bits 7-3 of byte 1 are ignored; bits 15-9 of the values are dropped by the pack.
  const BYTE noisy[6] = {0x01, 0xF8, 0xFF, 0x02, 0x03, 0x09};
  UnpackPreset(noisy);
  EXPECT_EQ(p.HPosition, 0x002);
  EXPECT_EQ(p.VPosition, 0x003);
  EXPECT_EQ(p.ActiveArea, 0x001);
  EXPECT_EQ(p.Contrast, 9) << "not clamped here";
  Tuner.PictureSettings.HPosition = 0xFF01;
  PackPreset(record);
  EXPECT_EQ(record[3], 0x01);
  EXPECT_EQ(record[1], 0x02);
}

TEST_F(PictureSettingsTest, PresetSlotByTheTwoDriverModes) {
  struct Case {
    DWORD signal, mode;
    int slot;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      {0, 1, 2},
      {1, 1, 3},
      {1, 4, 3},
      {0, 2, kNoPresetSlot},
      {2, 0, kNoPresetSlot},
      {0, 5, kNoPresetSlot},
      {0, 0xFFFFFFFFu, 0},  // the remainder of the unsigned value
      {0xFFFFFFFFu, 0, kNoPresetSlot},
  };
  for (const auto& c : cases) EXPECT_EQ(PresetSlot(c.signal, c.mode), c.slot) << c.signal << "," << c.mode;
}

// An apply clamps, then writes the nine registers in order, with the read-back of 0x09.
TEST_F(PictureSettingsTest, ApplyWritesEveryRegisterInOrder) {
  Tuner.PictureSettings = {0x1A5, 0x0FF, 0x123, 120, 3};
  EXPECT_EQ(ApplyPictureSettings(), 1);
  EXPECT_THAT(EncoderTransactions(fake->accesses), ElementsAre("w 0a=a5", "w 0b=ff", "w 07=23", "w 09=78", "r 09",
                                                               "w 11=03", "w 08=06", "w 03=00", "w 01=38"));
  // All zero (as an empty preset unpacks): Black Level is raised to 90 before the write.
  Tuner = {};
  fake->ClearAccesses();
  ApplyPictureSettings();
  EXPECT_THAT(EncoderTransactions(fake->accesses), ElementsAre("w 0a=00", "w 0b=00", "w 07=00", "w 09=5a", "r 09",
                                                               "w 11=00", "w 08=00", "w 03=00", "w 01=38"));
}

// The filter choices' fields in registers 0x01 and 0x03; a choice outside its group adds 0.
TEST_F(PictureSettingsTest, FilterChoicesMapOntoRegisterFields) {
  struct Case {
    FilterChoices filters;
    const char* reg03;
    const char* reg01;
  };
  const Case cases[] = {
      {{1023, 1028, 1033, 1037, 1040}, "w 03=25", "w 01=38"}, {{1021, 1027, 1030, 1035, 1042}, "w 03=00", "w 01=02"},
      {{1024, 1028, 1031, 1038, 1043}, "w 03=35", "w 01=1f"}, {{1022, 1027, 1032, 1036, 1041}, "w 03=10", "w 01=25"},
      {{1099, 1099, 1029, 1039, 1044}, "w 03=00", "w 01=00"},
  };
  for (const auto& c : cases) {
    Tuner = {};
    Tuner.FilterSelections = c.filters;
    fake->ClearAccesses();
    ApplyPictureSettings();
    const auto transactions = EncoderTransactions(fake->accesses);
    ASSERT_EQ(transactions.size(), 9u);
    EXPECT_EQ(transactions[7], c.reg03);
    EXPECT_EQ(transactions[8], c.reg01);
  }
}

}  // namespace
}  // namespace dispkit
