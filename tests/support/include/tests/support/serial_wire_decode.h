// Test helper: what the controller drove on the serial bus, decoded from recorded CR A0 writes,
// and the bus with no device on it.
// SPDX-License-Identifier: MIT
//
// Decodes as an I2C analyser would, from the values written into CR A0 only (the levels a
// device adds are not seen): "S" start, "Sr" repeated start, "P" stop, and each byte in
// hex once its ninth (acknowledge) clock has come. A clock that runs into a start or stop
// without completing a byte is the engine's preamble of that condition and is only counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/serial_bus_model.h"
#include "platform/test_double.h"
#include "tests/support/test_double_test.h"

namespace dispkit {

struct WireDecode {
  std::vector<std::string> tokens;
  int clocks = 0;            // rising clock edges in all
  int low_ninth_clocks = 0;  // acknowledge clocks with the data line driven low (never wanted)
  std::vector<int> writes;   // every value written into CR A0
};

inline WireDecode DecodeLineWrites(const std::vector<PortAccess>& accesses) {
  WireDecode decode;
  int index = -1;
  bool scl = true, sda = true, in_frame = false;
  int bits = 0, count = 0;
  for (const auto& access : accesses) {
    if (access.kind != PortAccess::kOut8) continue;
    if (access.port == board::kCrIndexPort) index = static_cast<int>(access.value);
    if (access.port != board::kCrDataPort || index != board::kCrSerialBus) continue;
    decode.writes.push_back(static_cast<int>(access.value));
    const bool new_scl = access.value & board::kCrA0ClockOut, new_sda = access.value & board::kCrA0DataOut;
    if (scl && new_scl && sda && !new_sda) {
      decode.tokens.push_back(in_frame ? "Sr" : "S");
      in_frame = true;
      bits = count = 0;
    } else if (scl && new_scl && !sda && new_sda) {
      decode.tokens.push_back("P");
      in_frame = false;
      bits = count = 0;
    } else if (!scl && new_scl) {
      ++decode.clocks;
      if (++count <= 8) {
        bits = (bits << 1) | new_sda;
      } else {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", bits);
        decode.tokens.push_back(text);
        decode.low_ninth_clocks += !new_sda;
        bits = count = 0;
      }
    }
    scl = new_scl;
    sda = new_sda;
  }
  return decode;
}

// The frames of a decode, one string each: "S 40 9b 5a P".
inline std::vector<std::string> WireFrames(const WireDecode& decode) {
  std::vector<std::string> frames;
  std::string frame;
  for (const auto& token : decode.tokens) {
    frame += frame.empty() ? token : " " + token;
    if (token == "P") {
      frames.push_back(frame);
      frame.clear();
    }
  }
  if (!frame.empty()) frames.push_back(frame);
  return frames;
}

// CR A0 on the test double as a bus with no device on it: reads give back the levels the
// controller drives, minus the lines a test holds low; queued reads still come first.
struct BusWithoutDevice {
  std::uint32_t cr_index = 0, driven = 0x13, held_low = 0xFF;
  void Attach(TestDouble& fake) {
    fake.write_handler = [this](std::uint16_t port, int, std::uint32_t value) {
      if (port == board::kCrIndexPort) cr_index = value;
      if (port == board::kCrDataPort && cr_index == board::kCrSerialBus) driven = value & 0x13;
    };
    fake.read_handler = [this](std::uint16_t port, int, std::uint32_t& value) {
      if (port != board::kCrDataPort || cr_index != board::kCrSerialBus) return false;
      value = (driven | ((driven & 3) << 2)) & held_low;
      return true;
    };
  }
};

// The test double installed for each test with the bus without a device on CR A0.
class BusWithoutDeviceTest : public test_support::TestDoubleTest {
 protected:
  void SetUp() override {
    TestDoubleTest::SetUp();
    bus.Attach(*fake);
  }

  BusWithoutDevice bus;
};

// Port accesses back from trace lines ("out8 3d4 a0", "in8 3c5 12 *3"); other lines are skipped.
inline std::vector<PortAccess> AccessesFromTrace(const std::vector<std::string>& lines) {
  std::vector<PortAccess> accesses;
  for (const auto& line : lines) {
    std::istringstream in(line);
    std::string kind, repeat;
    unsigned port = 0, value = 0;
    if (!(in >> kind >> std::hex >> port >> value)) continue;
    PortAccess::Kind k;
    if (kind == "in8") k = PortAccess::kIn8;
    else if (kind == "out8") k = PortAccess::kOut8;
    else if (kind == "in32") k = PortAccess::kIn32;
    else if (kind == "out32") k = PortAccess::kOut32;
    else continue;
    int times = 1;
    if (in >> repeat && repeat.size() > 1 && repeat[0] == '*') times = std::stoi(repeat.substr(1));
    for (int i = 0; i < times; ++i)
      accesses.push_back({k, static_cast<std::uint16_t>(port), static_cast<std::uint32_t>(value)});
  }
  return accesses;
}

}  // namespace dispkit
