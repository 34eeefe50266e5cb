// The serial bus bit engine over CR A0: the fixed register sequences of every bit and condition.
#include "buses/serial_bus.h"

namespace {

void WriteCr(BYTE index, BYTE value) {
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrIndexPort), index);
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort), value);
}

// Each step of a sequence is one write of CR A0 followed by its BusDelay.
template <std::size_t N>
void DriveLines(const BYTE (&steps)[N]) {
  for (BYTE step : steps) {
    WriteSerialBusPort(step);
    BusDelay();
  }
}

}  // namespace

void WriteSerialBusPort(BYTE value) { WriteCr(kSerialBusPortIndex, value); }

BYTE ReadSerialBusPort() {
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrIndexPort), kSerialBusPortIndex);
  return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort));
}

void BusDelay() {}

void SendBit0() {
  static constexpr BYTE kSteps[] = {0x10, 0x10, 0x11, 0x10, 0x10};
  DriveLines(kSteps);
}

void SendBit1() {
  // Data rises only while the clock is low, so the device never sees a stop.
  static constexpr BYTE kSteps[] = {0x10, 0x12, 0x13, 0x12, 0x10};
  DriveLines(kSteps);
}

void ReleasedClockPulse() {
  static constexpr BYTE kSteps[] = {0x12, 0x13, 0x12};
  DriveLines(kSteps);
}

void BusStart() {
  // Data falls while the clock is high: the start condition.
  static constexpr BYTE kSteps[] = {0x13, 0x11, 0x10};
  DriveLines(kSteps);
}

void BusReadStart() {
  static constexpr BYTE kSteps[] = {0x12, 0x13, 0x11, 0x10};
  DriveLines(kSteps);
}

void BusRepeatedStart() {
  // Release data with the clock low first, so raising the clock is not a stop.
  static constexpr BYTE kSteps[] = {0x10, 0x12, 0x13, 0x11, 0x10};
  DriveLines(kSteps);
}

void BusStop() {
  // Data rises while the clock is high: the stop condition.
  static constexpr BYTE kSteps[] = {0x10, 0x11, 0x13};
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

void PrepareSerialBus() { WriteCr(kSerialBusSetupIndex, kSerialBusSetupValue); }

bool IsBusFree() {
  if (!(ReadSerialBusPort() & kSerialBusDataIn)) return false;
  return (ReadSerialBusPort() & kSerialBusClockIn) != 0;
}
