// The serial bus behind CR A0: a pin-level line model with the two TV encoders as I2C targets.
// SPDX-License-Identifier: MIT
//
// The whole state is plain data that lives inside the board image, so that every
// process on the board drives the same lines. The display controller model calls
// SerialBusWriteCrA0 / SerialBusReadCrA0 for every access of CR A0, with the image
// locked. The pin-level part (this file's .cpp) finds start, stop, bits and
// acknowledges from the line levels; the byte-level targets (serial_targets.h) only
// see whole bytes; the capture (serial_capture.h) records the lines as a VCD.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace dispkit::board {

enum class SerialDevice : std::uint8_t { kTvOut, kQe4470 };
inline constexpr int kSerialDeviceCount = 2;

// Bits of CR A0. Written: what the controller drives (1 = released). Read: the line levels.
inline constexpr std::uint8_t kCrA0ClockOut = 0x01;
inline constexpr std::uint8_t kCrA0DataOut = 0x02;
inline constexpr std::uint8_t kCrA0ClockIn = 0x04;
inline constexpr std::uint8_t kCrA0DataIn = 0x08;
inline constexpr std::uint8_t kCrA0PowerOn = 0x13;  // both lines released, the bus idle

// The two encoders on the bus.
inline constexpr std::uint8_t kTvOutAddress = 0x75;  // 7-bit; 0xEA / 0xEB on the wire
inline constexpr unsigned kTvOutRegisterCount = 64;  // register byte 0x80 | index (6 bits)
inline constexpr std::uint8_t kTvOutVersionRegister = 0x25;
inline constexpr std::uint8_t kTvOutVersion = 0x3A;    // the TV-out card this kit expects
inline constexpr std::uint8_t kQe4470Address = 0x20;   // 7-bit; 0x40 / 0x41 on the wire
inline constexpr unsigned kQe4470RegisterCount = 128;  // register byte 0x80 | index (7 bits)

// Where the pin-level model is inside a frame.
enum class SerialBusPhase : std::uint8_t {
  kIdle,        // no frame: waiting for a start condition
  kAddress,     // shifting in the address byte from the controller
  kAddressAck,  // ninth clock after the address byte
  kWrite,       // shifting in a byte for the addressed target
  kWriteAck,    // ninth clock after that byte
  kRead,        // the target shifts a byte out on the data line
  kReadAck,     // ninth clock after that byte: the controller acknowledges or not
  kIgnore,      // nobody addressed, or the read was ended: wait for start or stop
};

// One byte-level target's state (the register file and where a frame stands).
struct SerialTargetState {
  std::uint8_t registers[128];
  std::uint8_t pointer;          // register the next data byte goes to or comes from
  std::uint8_t pointer_pending;  // 1: the next byte written is the register byte
};

struct SerialCaptureState {
  std::uint8_t armed;
  std::uint8_t last_scl, last_sda;  // levels last written to the file
  std::uint64_t id;                 // tells one capture from the next (per-process file cache)
  std::uint64_t time;               // one step per write of CR A0
  char path[1024];                  // absolute, so that every process appends to the same file
};

// Fixed-size, trivially copyable: placed as is in the shared image. Bump the image's
// layout version when this changes.
struct SerialBusState {
  std::uint8_t written;     // CR A0 as last written by the controller
  std::uint8_t target_sda;  // 0 while a target pulls the data line low
  std::uint8_t scl, sda;    // line levels after the last change (edges are found against these)
  SerialBusPhase phase;
  std::uint8_t bits;      // bits shifted so far in this byte
  std::uint8_t shift;     // the byte being shifted in or out
  std::uint8_t selected;  // index of the addressed target, kNoTarget when none
  std::uint8_t reading;   // the address byte's read bit
  std::uint8_t acked;     // the byte just shifted in was acknowledged
  // Faults.
  std::uint8_t data_stuck_low, clock_stuck_low;
  std::uint8_t absent[kSerialDeviceCount];
  std::uint8_t version_override;  // 1: the version register reads version_value
  std::uint8_t version_value;
  SerialTargetState targets[kSerialDeviceCount];
  SerialCaptureState capture;
};
static_assert(std::is_trivially_copyable_v<SerialBusState>, "SerialBusState lives in the shared board image");
inline constexpr std::uint8_t kNoTarget = 0xFF;

// Power-on state: CR A0 = 0x13 (both lines released), devices reset, faults off, no capture.
void SerialBusPowerOn(SerialBusState& bus);
// What the controller drives (bits 0 clock, 1 data; 1 = released), from a write of CR A0.
void SerialBusWriteCrA0(SerialBusState& bus, std::uint8_t value);
// The register as read: the written bits, with bit 2 clock and bit 3 data the present line levels.
std::uint8_t SerialBusReadCrA0(const SerialBusState& bus);

// Back door for vboard and tests. Returns false with a reason for a bad register.
bool SerialBusGet(const SerialBusState& bus, SerialDevice device, unsigned reg, std::uint8_t& value,
                  std::string& error);
bool SerialBusSet(SerialBusState& bus, SerialDevice device, unsigned reg, std::uint8_t value, std::string& error);
// "tvout" / "qe4470".
const char* SerialDeviceName(SerialDevice device);
bool ParseSerialDevice(const std::string& name, SerialDevice& device);

// Faults: names as vboard takes them ("serial-data-low", "serial-clock-low", "tvout-absent",
// "qe4470-absent", "tvout-version"). `value` is used by "tvout-version" only.
bool SerialBusSetFault(SerialBusState& bus, const std::string& name, bool on, unsigned value, std::string& error);
// Lines "NAME on|off" (or "tvout-version 0x3a|off") for vboard fault list / show.
std::string SerialBusDescribeFaults(const SerialBusState& bus);

// Capture: when armed, every change of the lines is appended to `path` as a VCD.
// Start truncates the file and writes the header with the present levels at time 0;
// stop writes one last timestamp so that a viewer sees the final change.
bool SerialBusCaptureStart(SerialBusState& bus, const std::string& path, std::string& error);
void SerialBusCaptureStop(SerialBusState& bus);

}  // namespace dispkit::board
