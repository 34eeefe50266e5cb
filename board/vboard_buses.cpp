// vboard: the SMBus and serial-bus devices: smbus, i2c and capture.
// SPDX-License-Identifier: MIT
#include "vboard.h"

namespace vboard {

const char* const kSmbusUsage =
    "usage: vboard smbus get ADDR REG | vboard smbus set ADDR REG VALUE | vboard smbus dump ADDR | vboard smbus scan";

int CommandSmbus(const VboardOptions& options) {
  if (IsVerb(options, "scan", 1)) {
    BoardImage image;
    OpenBoard(options, image);
    PrintScan(options, "smbus scan", [&](unsigned address) { return image.SmbusDeviceAnswers(address); });
    return 0;
  }
  if (IsVerb(options, "dump", 2)) {
    const auto address = static_cast<unsigned>(ParseNumber(options.args[1], 0x7F, "7-bit address"));
    BoardImage image;
    OpenBoard(options, image);
    // The register files have 256 registers, the block device the 32 bytes of its buffer.
    const unsigned count = address == kSmbusBlockDevice ? kSmbusBlockSize : 256;
    std::uint8_t registers[256] = {};
    std::string error;
    for (unsigned reg = 0; reg < count; ++reg) {
      if (!image.GetSmbusRegister(address, reg, registers[reg], error)) Refuse(kExitBadInput, error);
    }
    PrintRegisters(options, JsonLine().Text("command", "smbus dump").Number("address", address), registers, count);
    return 0;
  }
  const bool set = IsVerb(options, "set", 4);
  if (!set && !IsVerb(options, "get", 3)) Refuse(kExitBadInput, kSmbusUsage);
  const auto address = static_cast<unsigned>(ParseNumber(options.args[1], 0x7F, "7-bit address"));
  const auto reg = static_cast<unsigned>(ParseNumber(options.args[2], 0xFF, "register"));
  const auto value = set ? static_cast<std::uint8_t>(ParseNumber(options.args[3], 0xFF, "value")) : std::uint8_t{0};
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  std::uint8_t read = 0;
  if (!(set ? image.SetSmbusRegister(address, reg, value, error) : image.GetSmbusRegister(address, reg, read, error))) {
    Refuse(kExitBadInput, error);
  }
  if (set) return 0;
  if (options.json) {
    PrintJson(JsonLine()
                  .Text("command", "smbus get")
                  .Number("address", address)
                  .Number("register", reg)
                  .Number("value", read));
  } else {
    std::cout << Hex8(read) << "\n";
  }
  return 0;
}

const char* const kI2cUsage =
    "usage: vboard i2c get tvout|qe4470 REG | vboard i2c set tvout|qe4470 REG VALUE | vboard i2c dump tvout|qe4470 | "
    "vboard i2c scan";

int CommandI2c(const VboardOptions& options) {
  if (IsVerb(options, "scan", 1)) {
    BoardImage image;
    OpenBoard(options, image);
    PrintScan(options, "i2c scan", [&](unsigned address) {
      // A line held low answers nobody: no address byte gets through.
      return image.WithSerialBus([&](SerialBusState& bus) {
        return !bus.data_stuck_low && !bus.clock_stuck_low &&
               SelectSerialTarget(bus, static_cast<std::uint8_t>(address)) != kNoTarget;
      });
    });
    return 0;
  }
  if (IsVerb(options, "dump", 2)) {
    const SerialDevice device = ParseSerialDeviceArg(options.args[1]);
    const unsigned count = kSerialTargets[static_cast<int>(device)].register_count;
    BoardImage image;
    OpenBoard(options, image);
    std::uint8_t registers[256] = {};
    std::string error;
    image.WithSerialBus([&](SerialBusState& bus) {
      for (unsigned reg = 0; reg < count; ++reg) SerialBusGet(bus, device, reg, registers[reg], error);
      return true;
    });
    PrintRegisters(options, JsonLine().Text("command", "i2c dump").Text("device", SerialDeviceName(device)), registers,
                   count);
    return 0;
  }
  const bool set = IsVerb(options, "set", 4);
  if (!set && !IsVerb(options, "get", 3)) Refuse(kExitBadInput, kI2cUsage);
  const SerialDevice device = ParseSerialDeviceArg(options.args[1]);
  const auto reg = static_cast<unsigned>(ParseNumber(options.args[2], 0xFF, "register"));
  const auto value = set ? static_cast<std::uint8_t>(ParseNumber(options.args[3], 0xFF, "value")) : std::uint8_t{0};
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  std::uint8_t read = 0;
  const bool done = image.WithSerialBus([&](SerialBusState& bus) {
    return set ? SerialBusSet(bus, device, reg, value, error) : SerialBusGet(bus, device, reg, read, error);
  });
  // The back door refuses only a register the device does not have, or one it will not take.
  if (!done) Refuse(kExitBadInput, error);
  if (set) return 0;
  if (options.json) {
    PrintJson(JsonLine()
                  .Text("command", "i2c get")
                  .Text("device", SerialDeviceName(device))
                  .Number("register", reg)
                  .Number("value", read));
  } else {
    std::cout << Hex8(read) << "\n";
  }
  return 0;
}

int CommandCapture(const VboardOptions& options) {
  const bool start = options.args.size() == 2 && options.args[0] == "start";
  if (!start && !(options.args.size() == 1 && options.args[0] == "stop")) {
    Refuse(kExitBadInput, "usage: vboard capture start FILE | vboard capture stop");
  }
  std::string path;
  if (start) {
    if (options.args[1].empty()) Refuse(kExitBadInput, "the capture file is an empty name");
    // Whichever process drives the lines appends to the file: the path must not depend on its directory.
    std::error_code code;
    path = std::filesystem::absolute(options.args[1], code).string();
    if (code) Refuse(kExitFailure, "cannot use " + options.args[1] + " as the capture file: " + code.message());
  }
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  const bool done = image.WithSerialBus([&](SerialBusState& bus) {
    if (!start) {
      SerialBusCaptureStop(bus);
      return true;
    }
    return SerialBusCaptureStart(bus, path, error);
  });
  if (!done) Refuse(kExitFailure, error);
  return 0;
}

}  // namespace vboard
