// Placeholder serial bus: CR A0 as plain storage with both lines released, no devices yet.
#include "board/serial_bus_model.h"

#include <cstring>

namespace dispkit::board {

void SerialBusPowerOn(SerialBusState& bus) {
  std::memset(bus.storage, 0, sizeof bus.storage);
  bus.storage[0] = 0x13;
}

void SerialBusWriteCrA0(SerialBusState& bus, std::uint8_t value) { bus.storage[0] = value; }

std::uint8_t SerialBusReadCrA0(const SerialBusState& bus) {
  return static_cast<std::uint8_t>((bus.storage[0] & 0xF3) | 0x0C);
}

bool SerialBusGet(const SerialBusState&, SerialDevice, unsigned, std::uint8_t&, std::string& error) {
  error = "the serial bus devices are not modelled yet";
  return false;
}

bool SerialBusSet(SerialBusState&, SerialDevice, unsigned, std::uint8_t, std::string& error) {
  error = "the serial bus devices are not modelled yet";
  return false;
}

bool SerialBusSetFault(SerialBusState&, const std::string& name, bool, unsigned, std::string& error) {
  error = "unknown fault " + name;
  return false;
}

std::string SerialBusDescribeFaults(const SerialBusState&) { return {}; }

bool SerialBusCaptureStart(SerialBusState&, const std::string&, std::string& error) {
  error = "serial bus capture is not available yet";
  return false;
}

void SerialBusCaptureStop(SerialBusState&) {}

}  // namespace dispkit::board
