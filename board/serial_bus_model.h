// The serial bus behind CR A0: a pin-level line model with the two TV encoders as I2C targets.
//
// The whole state is plain data that lives inside the board image, so that every
// process on the board drives the same lines. The display controller model calls
// SerialBusWriteCrA0 / SerialBusReadCrA0 for every access of CR A0.
#pragma once

#include <cstdint>
#include <string>

namespace dispkit::board {

enum class SerialDevice { kTvOut, kQe4470 };

// Fixed-size, trivially copyable: placed as is in the shared image. Bump the image's
// layout version when this changes.
struct SerialBusState {
  std::uint8_t storage[4096];
};

// Power-on state: CR A0 = 0x13 (both lines released), devices reset, faults off.
void SerialBusPowerOn(SerialBusState& bus);
// What the controller drives (bits 0 clock, 1 data; 1 = released), from a write of CR A0.
void SerialBusWriteCrA0(SerialBusState& bus, std::uint8_t value);
// The register as read: the written bits, with bit 2 clock and bit 3 data the present line levels.
std::uint8_t SerialBusReadCrA0(const SerialBusState& bus);

// Back door for vboard and tests. Returns false with a reason for a bad register.
bool SerialBusGet(const SerialBusState& bus, SerialDevice device, unsigned reg, std::uint8_t& value,
                  std::string& error);
bool SerialBusSet(SerialBusState& bus, SerialDevice device, unsigned reg, std::uint8_t value, std::string& error);

// Faults: names as vboard takes them ("serial-data-low", "serial-clock-low", "tvout-absent",
// "qe4470-absent", "tvout-version"). `value` is used by "tvout-version" only.
bool SerialBusSetFault(SerialBusState& bus, const std::string& name, bool on, unsigned value, std::string& error);
// Lines "NAME on|off" (or "tvout-version 0x3a|off") for vboard fault list / show.
std::string SerialBusDescribeFaults(const SerialBusState& bus);

// Capture: when armed, every change of the lines is appended to `path` as a VCD.
bool SerialBusCaptureStart(SerialBusState& bus, const std::string& path, std::string& error);
void SerialBusCaptureStop(SerialBusState& bus);

}  // namespace dispkit::board
