// The south bridge's SMBus host controller at 0x5000 and the devices on its bus.
// SPDX-License-Identifier: MIT
//
// The host runs a whole transaction when software starts it and shows the outcome
// (done, or device error when nobody acknowledged) only after a few status reads
// with busy set, as a real host that takes time on the wire. Done and device error
// are sticky until software writes 1s to them; busy cannot be cleared by software.
#include <cstring>

#include "board/board_state.h"

namespace dispkit::board {
namespace {

enum class Outcome { kDone, kDeviceError };

// A register file at 0x20/0x21, the block device at 0x60, or nobody.
enum class DeviceKind { kNone, kRegisterFile, kBlockDevice };

DeviceKind DeviceAt(const ImageState& state, std::uint8_t address) {
  if (state.faults.smbus_absent[address & 0x7F]) return DeviceKind::kNone;
  switch (address) {
    case kSmbusRegisterFile0:
    case kSmbusRegisterFile1: return DeviceKind::kRegisterFile;
    case kSmbusBlockDevice: return DeviceKind::kBlockDevice;
    default: return DeviceKind::kNone;
  }
}

Outcome RegisterFileTransaction(ImageState& state, unsigned file, std::uint8_t protocol, bool read) {
  SmbusHostState& host = state.smbus;
  std::uint8_t* registers = state.smbus_devices.files[file];
  std::uint8_t& pointer = state.smbus_devices.pointer[file];
  switch (protocol) {
    case kSmbusProtocolQuick: return Outcome::kDone;
    case kSmbusProtocolByte:
      // Send byte sets the register pointer; receive byte reads at it and moves on.
      if (read) {
        host.data0 = registers[pointer++];
      } else {
        pointer = host.command;
      }
      return Outcome::kDone;
    case kSmbusProtocolByteData:
      if (read) {
        host.data0 = registers[host.command];
      } else {
        registers[host.command] = host.data0;
      }
      pointer = static_cast<std::uint8_t>(host.command + 1);
      return Outcome::kDone;
    case kSmbusProtocolWordData: {
      const std::uint8_t high = static_cast<std::uint8_t>(host.command + 1);
      if (read) {
        host.data0 = registers[host.command];
        host.data1 = registers[high];
      } else {
        registers[host.command] = host.data0;
        registers[high] = host.data1;
      }
      return Outcome::kDone;
    }
    case kSmbusProtocolBlock:
      if (read) {
        host.data0 = kSmbusBlockSize;
        for (unsigned i = 0; i < kSmbusBlockSize; ++i) host.block[i] = registers[(host.command + i) & 0xFF];
      } else {
        if (host.data0 == 0 || host.data0 > kSmbusBlockSize) return Outcome::kDeviceError;
        for (unsigned i = 0; i < host.data0; ++i) registers[(host.command + i) & 0xFF] = host.block[i];
      }
      return Outcome::kDone;
    default: return Outcome::kDeviceError;
  }
}

Outcome BlockDeviceTransaction(ImageState& state, std::uint8_t protocol, bool read) {
  SmbusHostState& host = state.smbus;
  SmbusDevicesState& device = state.smbus_devices;
  switch (protocol) {
    case kSmbusProtocolQuick: return Outcome::kDone;
    case kSmbusProtocolByteData:
      // Byte reads see the stored block; byte writes are acknowledged and dropped.
      if (read) host.data0 = host.command < kSmbusBlockSize ? device.last_block[host.command] : 0xFF;
      return Outcome::kDone;
    case kSmbusProtocolBlock:
      if (read) {
        host.data0 = device.last_block_length;
        std::memcpy(host.block, device.last_block, kSmbusBlockSize);
      } else {
        if (host.data0 == 0 || host.data0 > kSmbusBlockSize) return Outcome::kDeviceError;
        std::memset(device.last_block, 0, kSmbusBlockSize);
        std::memcpy(device.last_block, host.block, host.data0);
        device.last_block_length = host.data0;
      }
      return Outcome::kDone;
    default: return Outcome::kDeviceError;
  }
}

Outcome RunTransaction(ImageState& state) {
  const SmbusHostState& host = state.smbus;
  const std::uint8_t address = host.address >> 1;
  const bool read = host.address & kSmbusAddressRead;
  const std::uint8_t protocol = host.control & kSmbusProtocolMask;
  switch (DeviceAt(state, address)) {
    case DeviceKind::kRegisterFile:
      return RegisterFileTransaction(state, address == kSmbusRegisterFile0 ? 0 : 1, protocol, read);
    case DeviceKind::kBlockDevice: return BlockDeviceTransaction(state, protocol, read);
    case DeviceKind::kNone: break;
  }
  return Outcome::kDeviceError;
}

void FinishTransaction(SmbusHostState& host) {
  host.status = static_cast<std::uint8_t>((host.status & ~kSmbusStatusBusy) | host.ending_status);
  host.busy_reads_left = 0;
}

void StartTransaction(ImageState& state) {
  SmbusHostState& host = state.smbus;
  host.block_index = 0;
  host.ending_status = RunTransaction(state) == Outcome::kDone ? kSmbusStatusDone : kSmbusStatusDeviceError;
  host.block_index = 0;
  host.status |= kSmbusStatusBusy;
  host.busy_reads_left = state.settings.smbus_busy_reads;
  if (host.busy_reads_left == 0) FinishTransaction(host);
}

std::uint8_t ReadStatus(ImageState& state) {
  SmbusHostState& host = state.smbus;
  if (host.status & kSmbusStatusBusy) {
    if (host.busy_reads_left > 0) {
      --host.busy_reads_left;
    } else {
      FinishTransaction(host);
    }
  }
  std::uint8_t value = host.status;
  if (state.faults.smbus_busy_stuck) value |= kSmbusStatusBusy;
  return value;
}

bool IsHostPort(std::uint16_t port) { return port >= kSmbusBase && port < kSmbusBase + kSmbusPortCount; }

}  // namespace

void SmbusPowerOn(ImageState& state) {
  state.smbus = {};
  state.smbus_devices = {};
}

bool SmbusRead8(ImageState& state, std::uint16_t port, std::uint8_t& value) {
  if (!IsHostPort(port)) return false;
  SmbusHostState& host = state.smbus;
  if (state.faults.smbus_host_absent) {
    value = 0xFF;
    return true;
  }
  switch (port - kSmbusBase) {
    case kSmbusStatus: value = ReadStatus(state); break;
    case kSmbusControl:
      host.block_index = 0;
      value = host.control;
      break;
    case kSmbusCommand: value = host.command; break;
    case kSmbusAddress: value = host.address; break;
    case kSmbusData0: value = host.data0; break;
    case kSmbusData1: value = host.data1; break;
    case kSmbusBlockData:
      value = host.block[host.block_index];
      host.block_index = static_cast<std::uint8_t>((host.block_index + 1) % kSmbusBlockSize);
      break;
    default: value = 0x00; break;  // reserved
  }
  return true;
}

bool SmbusWrite8(ImageState& state, std::uint16_t port, std::uint8_t value) {
  if (!IsHostPort(port)) return false;
  SmbusHostState& host = state.smbus;
  if (state.faults.smbus_host_absent) return true;
  switch (port - kSmbusBase) {
    case kSmbusStatus:
      host.status = static_cast<std::uint8_t>(host.status & ~(value & (kSmbusStatusDone | kSmbusStatusDeviceError)));
      break;
    case kSmbusControl:
      host.control = static_cast<std::uint8_t>(value & ~kSmbusControlStart);
      // A start while a transaction is still running is ignored, as by the real host.
      if ((value & kSmbusControlStart) && !(host.status & kSmbusStatusBusy)) StartTransaction(state);
      break;
    case kSmbusCommand: host.command = value; break;
    case kSmbusAddress: host.address = value; break;
    case kSmbusData0: host.data0 = value; break;
    case kSmbusData1: host.data1 = value; break;
    case kSmbusBlockData:
      host.block[host.block_index] = value;
      host.block_index = static_cast<std::uint8_t>((host.block_index + 1) % kSmbusBlockSize);
      break;
    default: break;
  }
  return true;
}

}  // namespace dispkit::board
