// The "Tv Tuner" dialog end to end on the virtual board: start-up, Default, Save and their messages.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "platform/dialog_frontend.h"
#include "platform/registry_store.h"
#include "platform/trace.h"
#include "tvpicture_test_support.h"
#include "tvpicture/resources.h"
#include "tvpicture/tvpicture.h"

namespace dispkit {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using tvpicture_test::EncoderTransactions;

struct TunerRun {
  int result = -1;
  std::string output;              // "message: ..." lines and dumps
  std::vector<std::string> trace;  // every platform event
  // The events of script line `line` (1-based), or of the start (0).
  std::vector<std::string> Events(int line) const {
    std::vector<std::string> part;
    int current = 0;
    for (const auto& event : trace) {
      if (event.rfind("script ", 0) == 0) {
        current = std::stoi(event.substr(7));
        continue;
      }
      if (current == line) part.push_back(event);
    }
    return part;
  }
  std::vector<std::string> Transactions(int line) const { return EncoderTransactions(AccessesFromTrace(Events(line))); }
  std::string Control(int id) const {
    std::istringstream in(output);
    const std::string prefix = "control " + std::to_string(id) + " ";
    std::string found;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) found = line;  // the last dump wins
    }
    return found;
  }
};

class TvDialogTest : public tvpicture_test::VirtualBoardTest {
 protected:
  void SetUp() override {
    VirtualBoardTest::SetUp();
    RegistryUseFile((dir / "registry.reg").string());
  }

  // The display driver's key with exactly these value lines ("\"Name\"=dword:00000002").
  void WriteRegistry(const std::vector<std::string>& values) {
    std::ofstream out(dir / "registry.reg", std::ios::trunc);
    out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n";
    for (const auto& value : values) out << value << "\n";
  }
  static std::string Dword(const char* name, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%s\"=dword:%08x", name, value);
    return text;
  }
  static std::string Binary(const char* name, const std::vector<int>& bytes) {
    std::string text = std::string("\"") + name + "\"=hex:";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      text += (i ? "," : "") + std::string(hex);
    }
    return text;
  }
  std::vector<BYTE> StoredTVConfig() {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Kavro", 0, 0, &key), ERROR_SUCCESS);
    std::vector<BYTE> bytes(64);
    DWORD size = static_cast<DWORD>(bytes.size());
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"TVConfig", nullptr, &type, bytes.data(), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    bytes.resize(size);
    return bytes;
  }

  // The encoder's picture registers that the save cases read back at start: the record
  // {0x05, 0x07, 0x80, 0x20, 0x10, 0x03}.
  void SetSavedPicture() {
    SetTvOut(0x0A, 0x20);
    SetTvOut(0x08, 0x07);
    SetTvOut(0x0B, 0x10);
    SetTvOut(0x07, 0x05);
    SetTvOut(0x09, 0x80);
    SetTvOut(0x11, 0x03);
  }

  // Runs the program's WinMain with the script, from a fresh program state.
  TunerRun RunTuner(const std::string& script) {
    Tuner = {};
    TraceOpenMemory();
    SetDialogScriptForTest(script);
    TunerRun run;
    run.result = WinMain(ModuleHandle(kTvPictureResources), nullptr, nullptr, 0);
    run.output = TakeDialogOutputForTest();
    run.trace = TraceTakeLines();
    TraceClose();
    return run;
  }
};

std::vector<std::string> Messages(const TunerRun& run) {
  std::vector<std::string> messages;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("message: ", 0) == 0) messages.push_back(line.substr(9));
  return messages;
}

const char* const kDefaultKey[] = {
    "\"StartupDisplayMode\"=dword:00000000", "\"TVSignalMode\"=dword:00000000",
    "\"TVConfig\"=hex:00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00"};

// Without DisplayDevice 2 the program ends at once: nothing else read, no port touched.
TEST_F(TvDialogTest, WrongDisplayDeviceEndsTheProgramBeforeAnyHardwareAccess) {
  for (const auto& values : {std::vector<std::string>{kDefaultKey[0], kDefaultKey[1]},
                             std::vector<std::string>{Dword("DisplayDevice", 1)}}) {
    WriteRegistry(values);
    const TunerRun run = RunTuner("dump\n");
    EXPECT_THAT(Messages(run), ElementsAre("Resiatry [DisplayDevice] set wrong!"));
    EXPECT_EQ(run.result, 0);
    EXPECT_THAT(run.output, Not(HasSubstr("control "))) << "the dialog ended before the script";
    for (const auto& event : run.trace) {
      EXPECT_THAT(event, Not(HasSubstr("out8"))) << "no port access";
      EXPECT_THAT(event, Not(HasSubstr("StartupDisplayMode")));
    }
  }
}

// The card check passes, and the encoder's picture values come back into the dialog;
// start-up only reads the encoder.
TEST_F(TvDialogTest, StartReadsThePictureValuesBack) {
  WriteRegistry({Dword("DisplayDevice", 2), kDefaultKey[0], kDefaultKey[1], kDefaultKey[2]});
  SetTvOut(0x0A, 0x20);
  SetTvOut(0x08, 0x07);
  SetTvOut(0x0B, 0x10);
  SetTvOut(0x07, 0x05);
  SetTvOut(0x09, 0x80);
  SetTvOut(0x11, 0xFB);
  SetTvOut(0x01, 0x38);
  SetTvOut(0x03, 0xBD);
  const TunerRun run = RunTuner("dump\n");
  EXPECT_THAT(Messages(run), ElementsAre());
  EXPECT_THAT(run.Control(1008), HasSubstr("\"288\""));
  EXPECT_THAT(run.Control(1009), HasSubstr("\"272\""));
  EXPECT_THAT(run.Control(1010), HasSubstr("\"261\""));
  EXPECT_THAT(run.Control(1011), HasSubstr("\"128\""));
  EXPECT_THAT(run.Control(1012), HasSubstr("\"3\""));
  for (int id : {1000, 1015, 1033, 1037, 1040, 1024, 1028}) EXPECT_THAT(run.Control(id), HasSubstr(" checked")) << id;
  for (int id : {1001, 1016, 1030, 1035, 1042, 1021, 1027}) EXPECT_THAT(run.Control(id), HasSubstr("unchecked")) << id;
  EXPECT_THAT(run.Transactions(0),
              ElementsAre("r 25", "r 08", "r 0a", "r 08", "r 0b", "r 08", "r 07", "r 09", "r 11", "r 01", "r 03"));
}

// Bit 8 of each 9-bit value comes from its own bit of register 0x08: H Position bit 1,
// V Position bit 0, Active Area bit 2.
TEST_F(TvDialogTest, StartTakesEachBit8FromItsOwnBitOfRegister08) {
  struct Case {
    std::uint8_t reg08;
    const char *h, *v, *active;
  };
  const Case cases[] = {{0x02, "\"288\"", "\"16\"", "\"5\""},
                        {0x01, "\"32\"", "\"272\"", "\"5\""},
                        {0x04, "\"32\"", "\"16\"", "\"261\""}};
  for (const auto& c : cases) {
    WriteRegistry({Dword("DisplayDevice", 2), kDefaultKey[0], kDefaultKey[1], kDefaultKey[2]});
    SetTvOut(0x0A, 0x20);
    SetTvOut(0x0B, 0x10);
    SetTvOut(0x07, 0x05);
    SetTvOut(0x08, c.reg08);
    const TunerRun run = RunTuner("dump\n");
    EXPECT_THAT(run.Control(1008), HasSubstr(c.h)) << int(c.reg08);
    EXPECT_THAT(run.Control(1009), HasSubstr(c.v)) << int(c.reg08);
    EXPECT_THAT(run.Control(1010), HasSubstr(c.active)) << int(c.reg08);
  }
}

// A failed card check tells why, writes CR B0 = 0xF7 and leaves the dialog open with
// nothing read back; later commands still reach the encoder.
TEST_F(TvDialogTest, FailedCardCheckKeepsTheDialogOpen) {
  struct Case {
    const char* fault;
    unsigned value;
    const char* message;
    std::size_t frames;  // version read at start; frames of the apply after Increase
  };
  const Case cases[] = {{"tvout-version", 0x3B, "Wrong TV-Out Card Version", 1},
                        {"tvout-absent", 0, "Wrong TV-Out Card Version", 1},
                        {"serial-data-low", 0, "IIC Read Error!", 0}};
  for (const auto& c : cases) {
    WriteRegistry({Dword("DisplayDevice", 2), kDefaultKey[0], kDefaultKey[1], kDefaultKey[2]});
    SetTvOut(0x0A, 0x20);
    SetFault(c.fault, true, c.value);
    const TunerRun run = RunTuner("dump\nclick 1006\n");
    SetFault(c.fault, false);
    EXPECT_THAT(Messages(run), ElementsAre(c.message)) << c.fault;
    // CR B0 = 0xF7 is the last write of the start, after the transaction's own 0xEF.
    const auto start = run.Events(0);
    const auto f7 = std::find(start.begin(), start.end(), "out8 3d5 f7");
    ASSERT_NE(f7, start.end()) << c.fault;
    EXPECT_EQ(*(f7 - 1), "out8 3d4 b0") << c.fault;
    EXPECT_EQ(std::count(f7, start.end(), "out8 3d4 b0"), 0) << c.fault;
    EXPECT_THAT(run.Control(1008), HasSubstr("\"0\"")) << c.fault;
    EXPECT_THAT(run.Control(1000), HasSubstr(" checked")) << c.fault;
    EXPECT_THAT(run.Control(1015), HasSubstr(" checked")) << c.fault;
    for (int id : {1021, 1024, 1027, 1033, 1037, 1040}) EXPECT_THAT(run.Control(id), HasSubstr("unchecked")) << c.fault;
    EXPECT_EQ(run.Transactions(0).size(), c.frames) << c.fault;
    EXPECT_EQ(run.Transactions(2).size(), 9 * c.frames) << c.fault << ": Increase still applies";
  }
  // With the wrong version the card is there: Increase wrote Black Level 0 + 1, raised to 90.
  EXPECT_EQ(TvOut(0x09), 90);
}

// Each property button picks the value that Increase and Decrease change, each step button
// the step, each filter button its group's field; every change goes to the encoder at once.
TEST_F(TvDialogTest, ButtonsPickTheValueTheStepAndTheFilters) {
  struct Case {
    const char* script;
    int display;  // the value display that changes
    const char* shown;
    unsigned reg, value;  // the encoder register that changes with it
    std::vector<int> checked, unchecked;
  };
  // Read back at start: H 32, V 16, Active Area 5, Black Level 128, Contrast 3, 0x01 = 0x38, 0x03 = 0x00.
  const Case cases[] = {
      {"click 1002\nclick 1017\nclick 1005\n", 1008, "\"22\"", 0x0A, 22, {1002, 1017}, {1000, 1015}},
      {"click 1003\nclick 1016\nclick 1006\n", 1009, "\"21\"", 0x0B, 21, {1003, 1016}, {1000, 1015}},
      {"click 1004\nclick 1006\n", 1010, "\"6\"", 0x07, 6, {1004, 1015}, {1000}},
      {"click 1001\nclick 1005\n", 1012, "\"2\"", 0x11, 2, {1001}, {1000}},
      {"click 1016\nclick 1015\nclick 1005\n", 1011, "\"127\"", 0x09, 127, {1000, 1015}, {1016}},
      {"click 1022\nclick 1028\n", 1011, "\"128\"", 0x03, 0x15, {1022, 1028}, {1021, 1027}},
      {"click 1031\nclick 1038\nclick 1042\n", 1011, "\"128\"", 0x01, 0x1E, {1031, 1038, 1042}, {1033, 1037, 1040}},
  };
  for (const auto& c : cases) {
    WriteRegistry({Dword("DisplayDevice", 2), kDefaultKey[0], kDefaultKey[1], kDefaultKey[2]});
    SetTvOut(0x0A, 0x20);
    SetTvOut(0x0B, 0x10);
    SetTvOut(0x07, 0x05);
    SetTvOut(0x08, 0x00);
    SetTvOut(0x09, 0x80);
    SetTvOut(0x11, 0x03);
    SetTvOut(0x01, 0x38);
    SetTvOut(0x03, 0x00);
    const TunerRun run = RunTuner(std::string(c.script) + "dump\n");
    EXPECT_THAT(Messages(run), ElementsAre()) << c.script;
    EXPECT_THAT(run.Control(c.display), HasSubstr(c.shown)) << c.script;
    EXPECT_EQ(TvOut(c.reg), c.value) << c.script;
    for (int id : c.checked) EXPECT_THAT(run.Control(id), HasSubstr(" checked")) << c.script << id;
    for (int id : c.unchecked) EXPECT_THAT(run.Control(id), HasSubstr("unchecked")) << c.script << id;
    // The values that were not stepped go back to the encoder as they were read.
    const std::pair<unsigned, unsigned> kept[] = {{0x0A, 32}, {0x0B, 16}, {0x07, 5}, {0x09, 128}, {0x11, 3}};
    for (const auto& [reg, value] : kept) {
      if (reg == c.reg) continue;
      EXPECT_EQ(TvOut(reg), value) << c.script << " register " << reg;
    }
  }
}

// Slot 3's program as the encoder must receive it: 23 registers in this order.
const char* const kSlot3Program[] = {"w 00=83", "w 01=38", "w 03=80", "w 04=45", "w 06=c0", "w 0d=03",
                                     "w 0e=0b", "w 10=0c", "w 13=00", "w 14=21", "w 15=56", "w 17=00",
                                     "w 18=01", "w 19=0f", "w 1a=08", "w 1b=07", "w 1c=02", "w 1d=08",
                                     "w 1e=01", "w 1f=08", "w 20=1a", "w 21=00", "w 3d=00"};

std::vector<int> Records(std::initializer_list<std::vector<int>> records) {
  std::vector<int> bytes;
  for (const auto& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

// Default with signal 1 and mode 4: the 0x0E preamble, slot 3's program, the record at
// offset 18 shown as loaded, then the apply of those values and the filter choices.
TEST_F(TvDialogTest, DefaultRunsTheSlotProgramAndLoadsItsPreset) {
  WriteRegistry({Dword("DisplayDevice", 2), Dword("StartupDisplayMode", 4), Dword("TVSignalMode", 1),
                 Binary("TVConfig", Records({{1, 0, 100, 1, 1, 1},
                                             {2, 0, 100, 2, 2, 2},
                                             {3, 0, 100, 3, 3, 3},
                                             {0x23, 0x06, 0x78, 0xA5, 0xFF, 0x03}}))});
  SetTvOut(0x0E, 0x0B);
  const TunerRun run = RunTuner("click 1018\ndump\n");
  EXPECT_THAT(Messages(run), ElementsAre());
  std::vector<std::string> expected = {"r 0e", "w 0e=03", "r 0e", "w 0e=0b"};
  expected.insert(expected.end(), std::begin(kSlot3Program), std::end(kSlot3Program));
  for (const char* apply :
       {"w 0a=a5", "w 0b=ff", "w 07=23", "w 09=78", "r 09", "w 11=03", "w 08=06", "w 03=00", "w 01=00"})
    expected.push_back(apply);
  EXPECT_THAT(run.Transactions(1), ElementsAreArray(expected));
  // The apply's 50 ms pause comes once, after the program and before its first write.
  const auto events = run.Events(1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "sleep 50"), 1);
  const auto pause = std::find(events.begin(), events.end(), "sleep 50");
  EXPECT_EQ(EncoderTransactions(AccessesFromTrace({events.begin(), pause})).size(), 4u + 23u);
  EXPECT_THAT(run.Control(1008), HasSubstr("\"421\""));
  EXPECT_THAT(run.Control(1009), HasSubstr("\"255\""));
  EXPECT_THAT(run.Control(1010), HasSubstr("\"291\""));
  EXPECT_THAT(run.Control(1011), HasSubstr("\"120\""));
  EXPECT_THAT(run.Control(1012), HasSubstr("\"3\""));
}

// The slot follows both driver values; a start-up mode with remainder 2 counts as mode 0.
TEST_F(TvDialogTest, DefaultPicksTheSlotFromTheDriverModes) {
  struct Case {
    unsigned signal, mode;
    const char* first_write;
    const char* black_level;  // the loaded record's, as shown
  };
  const Case cases[] = {{0, 0, "w 00=6a", "\"101\""}, {1, 0, "w 00=61", "\"102\""}, {0, 1, "w 00=8c", "\"103\""},
                        {1, 4, "w 00=83", "\"104\""}, {1, 5, "w 00=61", "\"102\""}, {0, 2, "w 00=6a", "\"101\""}};
  for (const auto& c : cases) {
    WriteRegistry(
        {Dword("DisplayDevice", 2), Dword("StartupDisplayMode", c.mode), Dword("TVSignalMode", c.signal),
         Binary("TVConfig",
                Records({{0, 0, 101, 0, 0, 0}, {0, 0, 102, 0, 0, 0}, {0, 0, 103, 0, 0, 0}, {0, 0, 104, 0, 0, 0}}))});
    const TunerRun run = RunTuner("click 1018\ndump\n");
    const auto transactions = run.Transactions(1);
    ASSERT_GT(transactions.size(), 4u);
    EXPECT_EQ(transactions[4], c.first_write) << c.signal << "," << c.mode;
    EXPECT_THAT(run.Control(1011), HasSubstr(c.black_level)) << c.signal << "," << c.mode;
  }
}

// Signal 2 has no slot: after the two preamble writes the message, and nothing else from the
// program; the dialog then applies the values it already had.
TEST_F(TvDialogTest, DefaultWithoutSlotShowsTheSelectError) {
  WriteRegistry({Dword("DisplayDevice", 2), kDefaultKey[0], Dword("TVSignalMode", 2), kDefaultKey[2]});
  SetTvOut(0x09, 0x80);
  const TunerRun run = RunTuner("click 1018\ndump\n");
  EXPECT_THAT(Messages(run), ElementsAre("Registry TVSignalMode or StartupDisplayMode select error!\\r\\n"));
  std::vector<std::string> before_message;
  bool in_click = false;
  for (const auto& event : run.trace) {
    if (event.rfind("script 1 ", 0) == 0) in_click = true;
    else if (in_click && event.rfind("msgbox ", 0) == 0) break;
    else if (in_click) before_message.push_back(event);
  }
  EXPECT_THAT(EncoderTransactions(AccessesFromTrace(before_message)),
              ElementsAre("r 0e", "w 0e=00", "r 0e", "w 0e=08"));
  EXPECT_EQ(run.Transactions(1).size(), 4u + 9u);
  EXPECT_THAT(run.Control(1011), HasSubstr("\"128\""));
}

// A missing TVConfig: one message, zero presets; Default loads zeros and the apply raises
// Black Level to 90.
TEST_F(TvDialogTest, MissingTVConfigGivesZeroPresets) {
  WriteRegistry({Dword("DisplayDevice", 2), kDefaultKey[0], kDefaultKey[1]});
  SetTvOut(0x09, 0x80);
  const TunerRun run = RunTuner("click 1018\ndump\n");
  EXPECT_THAT(Messages(run), ElementsAre("Registry Query TVConfig failed !"));
  EXPECT_THAT(run.Control(1011), HasSubstr("\"0\""));
  EXPECT_EQ(TvOut(0x09), 90);
}

// Save packs the current values into the current slot and writes all 24 bytes, the
// other records as they were read; a successful save ends the program.
TEST_F(TvDialogTest, SaveWritesTheWholeValueWithTheCurrentSlotPacked) {
  struct Case {
    unsigned signal, mode;
    std::vector<int> stored;
    std::vector<int> expected;
  };
  const std::vector<int> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const std::vector<int> current = {0x05, 0x07, 0x80, 0x20, 0x10, 0x03};  // as read back at start
  auto with = [](std::vector<int> bytes, std::size_t offset, const std::vector<int>& record) {
    bytes.resize(24);
    for (std::size_t i = 0; i < record.size(); ++i) bytes[offset + i] = record[i];
    return bytes;
  };
  const Case cases[] = {
      {0, 1, ramp, with(ramp, 12, current)},
      {1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, with({1, 2, 3, 4, 5, 6}, 6, current)},  // 12 bytes stored
      // 12 bytes fill the first two records: the second goes back as read when slot 2 is saved.
      {0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, with({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12, current)},
      {2, 0, ramp, ramp},  // no slot: written back unchanged
  };
  for (const auto& c : cases) {
    WriteRegistry({Dword("DisplayDevice", 2), Dword("StartupDisplayMode", c.mode), Dword("TVSignalMode", c.signal),
                   Binary("TVConfig", c.stored)});
    SetSavedPicture();
    const TunerRun run = RunTuner("click 1019\ndump\n");
    EXPECT_THAT(Messages(run), ElementsAre()) << c.signal;
    EXPECT_THAT(run.output, Not(HasSubstr("control "))) << "the program ended with the save";
    const std::vector<BYTE> stored = StoredTVConfig();
    EXPECT_THAT(std::vector<int>(stored.begin(), stored.end()), ElementsAreArray(c.expected)) << c.signal;
  }
}

// A stored value longer than 24 bytes fails the start-up read (the message stays), and Save
// then changes only the current slot's record of the value as stored: the other presets and
// the bytes past 24 are kept, with the value's length.
TEST_F(TvDialogTest, SaveKeepsWhatItDidNotChangeOfALongerValue) {
  struct Case {
    unsigned signal, mode;
    std::size_t slot_offset;  // 24: no slot
  };
  std::vector<int> longer;
  for (int i = 1; i <= 30; ++i) longer.push_back(i);
  const std::vector<int> current = {0x05, 0x07, 0x80, 0x20, 0x10, 0x03};  // as read back at start
  const Case cases[] = {{0, 1, 12}, {1, 0, 6}, {2, 0, 24}};
  for (const auto& c : cases) {
    WriteRegistry({Dword("DisplayDevice", 2), Dword("StartupDisplayMode", c.mode), Dword("TVSignalMode", c.signal),
                   Binary("TVConfig", longer)});
    SetSavedPicture();
    const TunerRun run = RunTuner("click 1019\ndump\n");
    EXPECT_THAT(Messages(run), ElementsAre("Registry Query TVConfig failed !")) << c.signal;
    EXPECT_THAT(run.output, Not(HasSubstr("control "))) << "the program ended with the save";
    std::vector<int> expected = longer;
    if (c.slot_offset < 24)
      std::copy(current.begin(), current.end(), expected.begin() + static_cast<long>(c.slot_offset));
    const std::vector<BYTE> stored = StoredTVConfig();
    EXPECT_THAT(std::vector<int>(stored.begin(), stored.end()), ElementsAreArray(expected)) << c.signal;
  }
}

// A save that fails keeps the dialog open, with the values still in it, and the stored
// value untouched; the engineer can try again or close.
TEST_F(TvDialogTest, FailedSaveKeepsTheDialogOpen) {
  const std::vector<int> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  WriteRegistry({Dword("DisplayDevice", 2), kDefaultKey[0], kDefaultKey[1], Binary("TVConfig", ramp)});
  SetTvOut(0x0A, 0x20);
  // The store writes through a temporary beside the file: a directory in its place makes the write fail.
  std::filesystem::create_directory(dir / "registry.reg.new");
  const TunerRun run = RunTuner("click 1019\ndump\n");
  EXPECT_THAT(Messages(run), ElementsAre("Save Registry Falied!"));
  EXPECT_THAT(run.Control(1008), HasSubstr("\"32\"")) << "the dialog is still there";
  std::filesystem::remove(dir / "registry.reg.new");
  const std::vector<BYTE> stored = StoredTVConfig();
  EXPECT_THAT(std::vector<int>(stored.begin(), stored.end()), ElementsAreArray(ramp));

  // A key that cannot be opened at save time: the message, and no end either.
  std::ofstream(dir / "registry.reg", std::ios::trunc) << "not a registry file\n";
  SetDialogScriptForTest("");
  EXPECT_EQ(SaveTVConfig(nullptr), 0);
  EXPECT_THAT(TakeDialogOutputForTest(), HasSubstr("message: Registry Open failed !"));
}

// Identifiers of statics and group boxes are not commands.
TEST_F(TvDialogTest, StaticAndGroupIdentifiersAreNotHandled) {
  for (int id : {1008, 1012, 1013, 1014, 1026, 1029, 1034, 1039, 1044, 1, 2})
    EXPECT_EQ(TvDialogProc(nullptr, WM_COMMAND, static_cast<WPARAM>(id), 0), FALSE) << id;
  EXPECT_EQ(TvDialogProc(nullptr, WM_COMMAND, static_cast<WPARAM>((1 << 16) | 1015), 0), TRUE)
      << "the notification code is not looked at";
}

}  // namespace
}  // namespace dispkit
