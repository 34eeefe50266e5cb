// The serial bus bit engine over CR A0: the fixed register sequences of every bit and condition.
// SPDX-License-Identifier: MIT
#include "buses/serial_bus.h"

using dispkit::kCrBank;
using dispkit::kCrSerialBus;
using dispkit::kCrSerialBusSetup;
using dispkit::kSerialBusClockIn;
using dispkit::kSerialBusDataIn;

namespace {

// Each step of a sequence is one write of CR A0 followed by its BusDelay.
template <std::size_t N>
void DriveLines(const BYTE (&steps)[N]) {
  for (BYTE step : steps) {
    WriteSerialBusPort(step);
    BusDelay();
  }
}

}  // namespace

void WriteSerialBusPort(BYTE value) { dispkit::WriteIndexed(kCrBank, kCrSerialBus, value); }

BYTE ReadSerialBusPort() { return dispkit::ReadIndexed(kCrBank, kCrSerialBus); }

void BusDelay() {}

void SendBit0() {
  static constexpr BYTE kSteps[] = {kBusClockLowDataLow, kBusClockLowDataLow, kBusClockHighDataLow, kBusClockLowDataLow,
                                    kBusClockLowDataLow};
  DriveLines(kSteps);
}

void SendBit1() {
  // Data rises only while the clock is low, so the device never sees a stop.
  static constexpr BYTE kSteps[] = {kBusClockLowDataLow, kBusClockLowDataHigh, kBusClockHighDataHigh,
                                    kBusClockLowDataHigh, kBusClockLowDataLow};
  DriveLines(kSteps);
}

void ReleasedClockPulse() {
  static constexpr BYTE kSteps[] = {kBusClockLowDataHigh, kBusClockHighDataHigh, kBusClockLowDataHigh};
  DriveLines(kSteps);
}

void BusStart() {
  // Data falls while the clock is high: the start condition.
  static constexpr BYTE kSteps[] = {kBusClockHighDataHigh, kBusClockHighDataLow, kBusClockLowDataLow};
  DriveLines(kSteps);
}

void BusReadStart() {
  static constexpr BYTE kSteps[] = {kBusClockLowDataHigh, kBusClockHighDataHigh, kBusClockHighDataLow,
                                    kBusClockLowDataLow};
  DriveLines(kSteps);
}

void BusRepeatedStart() {
  // Release data with the clock low first, so raising the clock is not a stop.
  static constexpr BYTE kSteps[] = {kBusClockLowDataLow, kBusClockLowDataHigh, kBusClockHighDataHigh,
                                    kBusClockHighDataLow, kBusClockLowDataLow};
  DriveLines(kSteps);
}

void BusStop() {
  // Data rises while the clock is high: the stop condition.
  static constexpr BYTE kSteps[] = {kBusClockLowDataLow, kBusClockHighDataLow, kBusClockHighDataHigh};
  DriveLines(kSteps);
}

void SendBits(BYTE value, int count) {
  for (int bit = count - 1; bit >= 0; --bit) {
    if ((value >> bit) & 1) SendBit1();
    else SendBit0();
  }
}

BYTE ReadBusByte() {
  // The device changes data while the clock is low after each pulse, so every bit is
  // sampled before its own clock; the first right after the acknowledge clock.
  BYTE value = 0;
  for (int bit = 7; bit >= 0; --bit) {
    if (ReadSerialBusPort() & kSerialBusDataIn) value = static_cast<BYTE>(value | (1u << bit));
    ReleasedClockPulse();
  }
  return value;
}

void PrepareSerialBus() { dispkit::WriteIndexed(kCrBank, kCrSerialBusSetup, kSerialBusSetupValue); }

bool IsBusFree() {
  if (!(ReadSerialBusPort() & kSerialBusDataIn)) return false;
  return (ReadSerialBusPort() & kSerialBusClockIn) != 0;
}
