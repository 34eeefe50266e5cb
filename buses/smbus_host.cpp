// SMBus host controller transactions: polled byte-data and block sequences at SmbusBase.
#include "buses/smbus_host.h"

#include <cstdint>

USHORT SmbusBase = 0x5000;

namespace {

// Register offsets from the host's base. +1 and +6 are never touched.
constexpr USHORT kStatus = 0;
constexpr USHORT kControl = 2;
constexpr USHORT kCommand = 3;
constexpr USHORT kAddress = 4;
constexpr USHORT kData0 = 5;
constexpr USHORT kBlockData = 7;

constexpr BYTE kStatusClearAll = 0xFF;  // writing 1s clears every status bit
constexpr BYTE kStatusBusy = 0x01;
constexpr BYTE kStartByteData = 0x48;  // start bit 0x40 with protocol 0x08
constexpr BYTE kStartBlock = 0x54;     // start bit 0x40 with protocol 0x14

// The wait gives up silently: a missing host reads 0xFF and keeps "busy" forever.
constexpr unsigned kMaxStatusReads = 65535;

// The base is read at every access, so a new base from the dialog applies to the next transaction.
PUCHAR HostPort(USHORT offset) {
  return reinterpret_cast<PUCHAR>(static_cast<std::uintptr_t>(static_cast<USHORT>(SmbusBase + offset)));
}

void HostWrite(USHORT offset, BYTE value) { WRITE_PORT_UCHAR(HostPort(offset), value); }
BYTE HostRead(USHORT offset) { return READ_PORT_UCHAR(HostPort(offset)); }

// Clear the status, wait for the host, then name the slave: the opening every transaction shares.
void BeginTransaction() {
  HostWrite(kStatus, kStatusClearAll);
  SmbusWaitIdle();
}

// The opening of both block transactions; the command register keeps whatever the last byte-data
// transaction left there.
void BeginBlock(BYTE address, BYTE count) {
  BeginTransaction();
  HostWrite(kAddress, address);
  (void)HostRead(kControl);  // reading control rewinds the host's block-data index
  HostWrite(kData0, count);
}

}  // namespace

void SmbusWaitIdle() {
  for (unsigned reads = 0; reads < kMaxStatusReads; ++reads) {
    if ((HostRead(kStatus) & kStatusBusy) == 0) return;
  }
}

BYTE SmbusReadByte(BYTE address, BYTE command) {
  BeginTransaction();
  HostWrite(kCommand, command);
  HostWrite(kAddress, address);
  HostWrite(kControl, kStartByteData);
  SmbusWaitIdle();
  return HostRead(kData0);
}

void SmbusWriteByte(BYTE address, BYTE command, BYTE value) {
  BeginTransaction();
  HostWrite(kCommand, command);
  HostWrite(kAddress, address);
  HostWrite(kData0, value);
  HostWrite(kControl, kStartByteData);
  SmbusWaitIdle();
}

void SmbusBlockWrite(BYTE address, const BYTE* bytes, BYTE count) {
  BeginBlock(address, count);
  for (unsigned i = 0; i < count; ++i) HostWrite(kBlockData, bytes[i]);
  HostWrite(kControl, kStartBlock);
  SmbusWaitIdle();
}

void SmbusBlockRead(BYTE address, BYTE* buffer, BYTE count) {
  BeginBlock(address, count);
  HostWrite(kControl, kStartBlock);
  SmbusWaitIdle();
  for (unsigned i = 0; i < count; ++i) buffer[i] = HostRead(kBlockData);
}
