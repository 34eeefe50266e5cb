// The TV-out encoder's read and write frames, built from the serial bus bit engine.
// SPDX-License-Identifier: MIT
#include "tvpicture/tv_encoder.h"

#include "buses/serial_bus.h"
#include "platform/board_ports.h"

using namespace dispkit;

namespace {

// Start of both frames: the address byte for writing and the register byte, each with
// its acknowledge clock (never sampled). The register byte is a fixed 1, 0 and the six
// index bits, so only registers 0x00-0x3F can be reached.
void SendRegisterAddress(BYTE index) {
  SendBits(kTvEncoderWriteAddress, 8);
  ReleasedClockPulse();
  SendBit1();
  SendBit0();
  SendBits(index, 6);
  ReleasedClockPulse();
}

// Unlock, CR B0 and the bus-free test that open every transaction.
bool PrepareTransaction() {
  UnlockExtendedRegisters();
  PrepareSerialBus();
  return IsBusFree();
}

}  // namespace

void UnlockExtendedRegisters() {
  // CR11's protect bit cleared by one read-modify-write under a single index write.
  WRITE_PORT_UCHAR(BytePort(kCrIndexPort), kCr11);
  const BYTE cr11 = READ_PORT_UCHAR(BytePort(kCrDataPort));
  WRITE_PORT_UCHAR(BytePort(kCrDataPort), static_cast<BYTE>(cr11 & ~kCr11Protect));
  // Both keys, so that CR A0 and CR B0 take the frame's writes.
  WriteIndexed(kCrBank, kCr38, kCr38ExtendedKey);
  WriteIndexed(kCrBank, kCr39, kCr39ExtensionKey);
}

int TvEncoderWrite(BYTE index, BYTE value) {
  if (!PrepareTransaction()) return 0;
  BusStart();
  SendRegisterAddress(index);
  SendBits(value, 8);
  ReleasedClockPulse();
  BusStop();
  return 1;
}

int TvEncoderRead(BYTE index, BYTE* location) {
  *location = 0;
  if (!PrepareTransaction()) return 0;
  BusReadStart();
  SendRegisterAddress(index);
  BusRepeatedStart();
  SendBits(kTvEncoderReadAddress, 8);
  ReleasedClockPulse();
  *location = static_cast<BYTE>(*location | ReadBusByte());
  ReleasedClockPulse();  // the controller never acknowledges the byte it received
  BusStop();
  return 1;
}
