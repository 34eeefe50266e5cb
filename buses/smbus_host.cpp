// SMBus host controller transactions: polled byte-data and block sequences at SmbusBase.
// SPDX-License-Identifier: MIT
#include "buses/smbus_host.h"

#include "platform/board_ports.h"

using namespace dispkit;

USHORT SmbusBase = kSmbusDefaultBase;

namespace {

// Offsets +1 and +6 are never touched.
constexpr BYTE kStartByteData = kSmbusControlStart | kSmbusProtocolByteData;
constexpr BYTE kStartBlock = kSmbusControlStart | kSmbusProtocolBlock;

// The wait gives up silently: a missing host reads 0xFF and keeps "busy" forever.
constexpr unsigned kMaxStatusReads = 65535;

// The base is read at every access, so a new base from the dialog applies to the next transaction.
PUCHAR HostPort(USHORT offset) { return BytePort(static_cast<USHORT>(SmbusBase + offset)); }

void HostWrite(USHORT offset, BYTE value) { WRITE_PORT_UCHAR(HostPort(offset), value); }
BYTE HostRead(USHORT offset) { return READ_PORT_UCHAR(HostPort(offset)); }

// Clear the status, wait for the host, then name the slave: the opening every transaction shares.
void BeginTransaction() {
  HostWrite(kSmbusStatus, kSmbusStatusClearAll);
  SmbusWaitIdle();
}

// The opening of both block transactions; the command register keeps whatever the last byte-data
// transaction left there.
void BeginBlock(BYTE address, BYTE count) {
  BeginTransaction();
  HostWrite(kSmbusAddress, address);
  (void)HostRead(kSmbusControl);  // reading control rewinds the host's block-data index
  HostWrite(kSmbusData0, count);
}

}  // namespace

void SmbusWaitIdle() {
  for (unsigned reads = 0; reads < kMaxStatusReads; ++reads) {
    if ((HostRead(kSmbusStatus) & kSmbusStatusBusy) == 0) return;
  }
}

BYTE SmbusReadByte(BYTE address, BYTE command) {
  BeginTransaction();
  HostWrite(kSmbusCommand, command);
  HostWrite(kSmbusAddress, address);
  HostWrite(kSmbusControl, kStartByteData);
  SmbusWaitIdle();
  return HostRead(kSmbusData0);
}

void SmbusWriteByte(BYTE address, BYTE command, BYTE value) {
  BeginTransaction();
  HostWrite(kSmbusCommand, command);
  HostWrite(kSmbusAddress, address);
  HostWrite(kSmbusData0, value);
  HostWrite(kSmbusControl, kStartByteData);
  SmbusWaitIdle();
}

void SmbusBlockWrite(BYTE address, const BYTE* bytes, BYTE count) {
  BeginBlock(address, count);
  for (unsigned i = 0; i < count; ++i) HostWrite(kSmbusBlockData, bytes[i]);
  HostWrite(kSmbusControl, kStartBlock);
  SmbusWaitIdle();
}

void SmbusBlockRead(BYTE address, BYTE* buffer, BYTE count) {
  BeginBlock(address, count);
  HostWrite(kSmbusControl, kStartBlock);
  SmbusWaitIdle();
  for (unsigned i = 0; i < count; ++i) buffer[i] = HostRead(kSmbusBlockData);
}
