// SMBus host controller transactions: polled byte-data and block sequences at SmbusBase.
// SPDX-License-Identifier: MIT
#include "buses/smbus_host.h"

#include <cstdio>
#include <string>

#include "platform/board_ports.h"
#include "platform/said_once.h"

using namespace dispkit;

USHORT SmbusBase = kSmbusDefaultBase;

namespace {

// Offsets +1 and +6 are never touched.
constexpr BYTE kStartByteData = kSmbusControlStart | kSmbusProtocolByteData;
constexpr BYTE kStartBlock = kSmbusControlStart | kSmbusProtocolBlock;
constexpr BYTE kAddressRead = 0x01;  // bit 0 of the address byte: the direction

// The wait gives up without a word to the sequence: a missing host reads 0xFF and keeps
// "busy" forever. What the last wait ended on is said once, after the transaction.
constexpr unsigned kMaxStatusReads = 65535;

// The status the wait read last, and whether busy was still set then.
struct WaitEnd {
  BYTE status = 0;
  bool ran_out = false;
};

// What the engineer is left with after a transaction that failed.
enum class Carried {
  kBytesRead,     // the bytes returned
  kBytesWritten,  // the bytes sent
  kHostBuffer,    // a block read with a write address: the host sent a block and read its own buffer
};

// The base is read at every access, so a new base from the dialog applies to the next transaction.
PUCHAR HostPort(USHORT offset) { return BytePort(static_cast<USHORT>(SmbusBase + offset)); }

void HostWrite(USHORT offset, BYTE value) { WRITE_PORT_UCHAR(HostPort(offset), value); }
BYTE HostRead(USHORT offset) { return READ_PORT_UCHAR(HostPort(offset)); }

WaitEnd WaitForHost() {
  WaitEnd end;
  for (unsigned reads = 0; reads < kMaxStatusReads; ++reads) {
    end.status = HostRead(kSmbusStatus);
    if ((end.status & kSmbusStatusBusy) == 0) return end;
  }
  end.ran_out = true;
  return end;
}

// Says, once a run, a failure that the status of a transaction's last wait shows: a host that
// never went idle (once per host), or a device that did not acknowledge (once per device).
void SayFailure(BYTE address, Carried carried, WaitEnd end) {
  const unsigned device = address >> 1u;
  const unsigned status = end.status;
  char line[256];
  if (end.ran_out) {
    const USHORT status_port = static_cast<USHORT>(SmbusBase + kSmbusStatus);
    std::snprintf(line, sizeof line,
                  "SMBus host at 0x%04x stayed busy (status 0x%02x after %u reads); the bytes %s device 0x%02x",
                  static_cast<unsigned>(SmbusBase), status, kMaxStatusReads,
                  carried == Carried::kBytesWritten ? "written did not reach" : "shown are not from", device);
    dispkit::SayOnce(dispkit::PolledPortKey(status_port), line);
    return;
  }
  if ((end.status & kSmbusStatusDeviceError) == 0) return;
  const char* tail = "the bytes shown are not from it";
  char host_buffer[160];
  if (carried == Carried::kBytesWritten) {
    tail = "the bytes written did not reach it";
  } else if (carried == Carried::kHostBuffer) {
    std::snprintf(host_buffer, sizeof host_buffer,
                  "the bytes shown are not from it but the host's own block buffer (the block read went out with the "
                  "write address 0x%02x)",
                  static_cast<unsigned>(address));
    tail = host_buffer;
  }
  std::snprintf(line, sizeof line, "SMBus device 0x%02x did not answer (status 0x%02x); %s", device, status, tail);
  char key[24];
  std::snprintf(key, sizeof key, "SMBus device 0x%02x", device);
  dispkit::SayOnce(key, line);
}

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

void SmbusWaitIdle() { (void)WaitForHost(); }

BYTE SmbusReadByte(BYTE address, BYTE command) {
  BeginTransaction();
  HostWrite(kSmbusCommand, command);
  HostWrite(kSmbusAddress, address);
  HostWrite(kSmbusControl, kStartByteData);
  const WaitEnd end = WaitForHost();
  const BYTE value = HostRead(kSmbusData0);
  SayFailure(address, Carried::kBytesRead, end);
  return value;
}

void SmbusWriteByte(BYTE address, BYTE command, BYTE value) {
  BeginTransaction();
  HostWrite(kSmbusCommand, command);
  HostWrite(kSmbusAddress, address);
  HostWrite(kSmbusData0, value);
  HostWrite(kSmbusControl, kStartByteData);
  SayFailure(address, Carried::kBytesWritten, WaitForHost());
}

// A block written is checked by reading it back, and that read says what went wrong: its line
// tells what the bytes shown are, and there is one line per device.
void SmbusBlockWrite(BYTE address, const BYTE* bytes, BYTE count) {
  BeginBlock(address, count);
  for (unsigned i = 0; i < count; ++i) HostWrite(kSmbusBlockData, bytes[i]);
  HostWrite(kSmbusControl, kStartBlock);
  SmbusWaitIdle();
}

void SmbusBlockRead(BYTE address, BYTE* buffer, BYTE count) {
  BeginBlock(address, count);
  HostWrite(kSmbusControl, kStartBlock);
  const WaitEnd end = WaitForHost();
  for (unsigned i = 0; i < count; ++i) buffer[i] = HostRead(kSmbusBlockData);
  // With bit 0 clear the host sends the block instead, and the reads give back its own buffer.
  SayFailure(address, (address & kAddressRead) ? Carried::kBytesRead : Carried::kHostBuffer, end);
}
