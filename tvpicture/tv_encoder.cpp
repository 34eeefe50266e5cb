// The TV-out encoder's read and write frames, built from the serial bus bit engine.
#include "tvpicture/tv_encoder.h"

#include "buses/serial_bus.h"

namespace {

void WriteCrRegister(BYTE index, BYTE value) {
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrIndexPort), index);
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort), value);
}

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
  // CR11 bit 7 is the VGA write protect of CR0-CR7: cleared by one read-modify-write
  // under a single index write, the other bits kept.
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrIndexPort), 0x11);
  const BYTE cr11 = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort));
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort), static_cast<BYTE>(cr11 & 0x7F));
  WriteCrRegister(0x38, 0x48);
  WriteCrRegister(0x39, 0xA5);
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
