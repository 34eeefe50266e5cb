// The serial bus capture: the two lines as a VCD file that sigrok-cli and PulseView decode.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "board/serial_bus_model.h"

namespace dispkit::board {

// Truncates `path`, writes the header and the present levels at time 0, and arms the capture.
bool StartSerialCapture(SerialBusState& bus, const std::string& path, std::string& error);
// One write of CR A0 has happened: advances the time and records the lines if they changed.
void RecordSerialCapture(SerialBusState& bus);
// Writes the closing timestamp and disarms; nothing when no capture runs.
void StopSerialCapture(SerialBusState& bus);

}  // namespace dispkit::board
