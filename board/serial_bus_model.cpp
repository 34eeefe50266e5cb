// The serial bus behind CR A0: open-drain lines, edge detection and the frame state machine.
// SPDX-License-Identifier: MIT
//
// Modelled on QEMU's bit-banged I2C: the line levels are the wired AND of the
// controller, the targets and the faults (LineLevels, the only place that ANDs), an
// edge is found by comparing the new levels with the last ones, and each edge moves
// an explicit state machine. Targets sample on the rising clock edge and change the
// data line only while the clock is low (after a falling edge).
#include "board/serial_bus_model.h"

#include <cstdio>
#include <cstring>

#include "board/serial_capture.h"
#include "board/serial_targets.h"

namespace dispkit::board {

namespace {

struct Lines {
  std::uint8_t scl, sda;
};

// The open-drain AND: a line is high only when nobody pulls it low.
Lines LineLevels(const SerialBusState& bus) {
  const std::uint8_t scl = (bus.written & kCrA0ClockOut) && !bus.clock_stuck_low;
  const std::uint8_t sda = (bus.written & kCrA0DataOut) && bus.target_sda && !bus.data_stuck_low;
  return {scl, sda};
}

void ResetAllTargets(SerialBusState& bus) {
  for (std::uint8_t i = 0; i < kSerialDeviceCount; ++i) ResetSerialTarget(bus, i);
}

void StartCondition(SerialBusState& bus) {
  // A repeated start ends whatever frame was running; the register pointer stays.
  bus.phase = SerialBusPhase::kAddress;
  bus.bits = 0;
  bus.shift = 0;
  bus.selected = kNoTarget;
  bus.target_sda = 1;
  ResetAllTargets(bus);
}

void StopCondition(SerialBusState& bus) {
  bus.phase = SerialBusPhase::kIdle;
  bus.selected = kNoTarget;
  bus.target_sda = 1;
  ResetAllTargets(bus);
}

// The target puts the next bit of its byte on the data line (clock is low).
void DriveReadBit(SerialBusState& bus) { bus.target_sda = (bus.shift >> (7 - bus.bits)) & 1; }

void ClockRises(SerialBusState& bus, std::uint8_t sda) {
  switch (bus.phase) {
    case SerialBusPhase::kAddress:
    case SerialBusPhase::kWrite:
      if (bus.bits < 8) {
        bus.shift = static_cast<std::uint8_t>((bus.shift << 1) | sda);
        ++bus.bits;
      }
      break;
    case SerialBusPhase::kReadAck:
      // The controller's answer to the byte it received: low is acknowledge.
      bus.acked = !sda;
      break;
    case SerialBusPhase::kIdle:
    case SerialBusPhase::kAddressAck:
    case SerialBusPhase::kWriteAck:
    case SerialBusPhase::kRead:
    case SerialBusPhase::kIgnore: break;
  }
}

void ClockFalls(SerialBusState& bus) {
  switch (bus.phase) {
    case SerialBusPhase::kAddress:
      if (bus.bits < 8) break;
      bus.reading = bus.shift & 1;
      bus.selected = SelectSerialTarget(bus, static_cast<std::uint8_t>(bus.shift >> 1));
      bus.acked = bus.selected != kNoTarget;
      bus.target_sda = !bus.acked;  // an absent target leaves the line released: no acknowledge
      bus.phase = SerialBusPhase::kAddressAck;
      break;
    case SerialBusPhase::kWrite:
      if (bus.bits < 8) break;
      bus.acked = WriteSerialTarget(bus, bus.selected, bus.shift);
      bus.target_sda = !bus.acked;
      bus.phase = SerialBusPhase::kWriteAck;
      break;
    case SerialBusPhase::kAddressAck:
      bus.target_sda = 1;
      bus.bits = 0;
      bus.shift = 0;
      if (!bus.acked) {
        bus.phase = SerialBusPhase::kIgnore;
      } else if (bus.reading) {
        bus.shift = ReadSerialTarget(bus, bus.selected);
        bus.phase = SerialBusPhase::kRead;
        DriveReadBit(bus);
      } else {
        bus.phase = SerialBusPhase::kWrite;
      }
      break;
    case SerialBusPhase::kWriteAck:
      bus.target_sda = 1;
      bus.bits = 0;
      bus.shift = 0;
      bus.phase = bus.acked ? SerialBusPhase::kWrite : SerialBusPhase::kIgnore;
      break;
    case SerialBusPhase::kRead:
      ++bus.bits;
      if (bus.bits < 8) {
        DriveReadBit(bus);
      } else {
        bus.target_sda = 1;  // the ninth clock belongs to the controller
        bus.phase = SerialBusPhase::kReadAck;
      }
      break;
    case SerialBusPhase::kReadAck:
      if (bus.acked) {
        bus.bits = 0;
        bus.shift = ReadSerialTarget(bus, bus.selected);
        bus.phase = SerialBusPhase::kRead;
        DriveReadBit(bus);
      } else {
        bus.phase = SerialBusPhase::kIgnore;  // not acknowledged: the target stops sending
      }
      break;
    case SerialBusPhase::kIdle:
    case SerialBusPhase::kIgnore: break;
  }
}

// Moves the state machine from the last line levels to the present ones. When both lines
// change at once, the data line is taken to change while the clock is low (before a
// rising clock, after a falling one), so such a write is never a start or a stop.
void UpdateLines(SerialBusState& bus) {
  for (int settle = 0; settle < 4; ++settle) {
    const Lines now = LineLevels(bus);
    if (now.scl == bus.scl && now.sda == bus.sda) break;
    if (now.scl != bus.scl && (now.sda == bus.sda || now.scl == 0)) {
      bus.scl = now.scl;
      if (now.scl) ClockRises(bus, bus.sda);
      else ClockFalls(bus);  // may make a target change the data line: the next round sees it
    } else {
      bus.sda = now.sda;
      if (bus.scl) {
        if (now.sda) StopCondition(bus);
        else StartCondition(bus);
      }
    }
  }
}

struct FaultEntry {
  const char* name;
  std::uint8_t SerialBusState::*flag;
};

const FaultEntry kFaults[] = {
    {"serial-data-low", &SerialBusState::data_stuck_low},
    {"serial-clock-low", &SerialBusState::clock_stuck_low},
};

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
  return text;
}

bool CheckRegister(SerialDevice device, unsigned reg, std::string& error) {
  const SerialTargetInfo& info = kSerialTargets[static_cast<int>(device)];
  if (reg < info.register_count) return true;
  error = std::string(info.name) + " register " + Hex2(reg) + " out of range 0x00-" + Hex2(info.register_count - 1);
  return false;
}

}  // namespace

void SerialBusPowerOn(SerialBusState& bus) {
  // Keep an armed capture across a reset: the engineer stops it explicitly.
  const SerialCaptureState capture = bus.capture;
  std::memset(&bus, 0, sizeof bus);
  bus.capture = capture;
  bus.written = kCrA0PowerOn;
  bus.target_sda = 1;
  bus.phase = SerialBusPhase::kIdle;
  bus.selected = kNoTarget;
  bus.version_value = kTvOutVersion;
  const Lines lines = LineLevels(bus);
  bus.scl = lines.scl;
  bus.sda = lines.sda;
  for (auto& target : bus.targets) target.pointer_pending = 1;
  bus.targets[static_cast<int>(SerialDevice::kTvOut)].registers[kTvOutVersionRegister] = kTvOutVersion;
  RecordSerialCapture(bus);
}

void SerialBusWriteCrA0(SerialBusState& bus, std::uint8_t value) {
  bus.written = value;
  UpdateLines(bus);
  RecordSerialCapture(bus);
}

std::uint8_t SerialBusReadCrA0(const SerialBusState& bus) {
  const Lines lines = LineLevels(bus);
  return static_cast<std::uint8_t>((bus.written & ~(kCrA0ClockIn | kCrA0DataIn)) | (lines.scl ? kCrA0ClockIn : 0) |
                                   (lines.sda ? kCrA0DataIn : 0));
}

const char* SerialDeviceName(SerialDevice device) { return kSerialTargets[static_cast<int>(device)].name; }

bool ParseSerialDevice(const std::string& name, SerialDevice& device) {
  for (const auto& info : kSerialTargets) {
    if (name == info.name) {
      device = info.device;
      return true;
    }
  }
  return false;
}

bool SerialBusGet(const SerialBusState& bus, SerialDevice device, unsigned reg, std::uint8_t& value,
                  std::string& error) {
  if (!CheckRegister(device, reg, error)) return false;
  value = SerialTargetRegister(bus, static_cast<std::uint8_t>(device), reg);
  return true;
}

bool SerialBusSet(SerialBusState& bus, SerialDevice device, unsigned reg, std::uint8_t value, std::string& error) {
  if (!CheckRegister(device, reg, error)) return false;
  const auto target = static_cast<std::uint8_t>(device);
  if (!SerialTargetWritable(target, reg)) {
    error = std::string(SerialDeviceName(device)) + " register " + Hex2(reg) +
            " is read-only (use the fault tvout-version VALUE for another version)";
    return false;
  }
  bus.targets[target].registers[reg] = value;
  return true;
}

bool SerialBusSetFault(SerialBusState& bus, const std::string& name, bool on, unsigned value, std::string& error) {
  if (name == "tvout-version") {
    if (on && value > 0xFF) {
      error = "tvout-version " + std::to_string(value) + " out of range 0x00-0xff";
      return false;
    }
    bus.version_override = on;
    bus.version_value = on ? static_cast<std::uint8_t>(value) : kTvOutVersion;
    return true;
  }
  std::uint8_t* flag = nullptr;
  for (const auto& fault : kFaults)
    if (name == fault.name) flag = &(bus.*fault.flag);
  for (int i = 0; i < kSerialDeviceCount; ++i) {
    if (name != std::string(kSerialTargets[i].name) + "-absent") continue;
    flag = &bus.absent[i];
    // A device that goes away in the middle of a frame lets go of the data line.
    if (on && bus.selected == i) {
      bus.selected = kNoTarget;
      bus.target_sda = 1;
      if (bus.phase != SerialBusPhase::kIdle) bus.phase = SerialBusPhase::kIgnore;
    }
  }
  if (!flag) {
    error = "unknown fault " + name;
    return false;
  }
  *flag = on;
  // A stuck line changes the levels at once, as a short on the board would.
  UpdateLines(bus);
  RecordSerialCapture(bus);
  return true;
}

std::string SerialBusDescribeFaults(const SerialBusState& bus) {
  std::string text;
  for (const auto& fault : kFaults) text += std::string(fault.name) + (bus.*fault.flag ? " on\n" : " off\n");
  for (int i = 0; i < kSerialDeviceCount; ++i)
    text += std::string(kSerialTargets[i].name) + "-absent " + (bus.absent[i] ? "on" : "off") + "\n";
  text += "tvout-version " + (bus.version_override ? Hex2(bus.version_value) : std::string("off")) + "\n";
  return text;
}

bool SerialBusCaptureStart(SerialBusState& bus, const std::string& path, std::string& error) {
  return StartSerialCapture(bus, path, error);
}

void SerialBusCaptureStop(SerialBusState& bus) { StopSerialCapture(bus); }

}  // namespace dispkit::board
