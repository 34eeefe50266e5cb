// The machine's I/O ports: processor instructions after ioperm/iopl, else the port device (/dev/port).
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace dispkit::hardware {

class PortPath {
 public:
  PortPath() = default;
  ~PortPath() { Close(); }
  PortPath(const PortPath&) = delete;
  PortPath& operator=(const PortPath&) = delete;

  // Opens `device` (a regular file in tests) and uses only it: no I/O privilege is asked for.
  bool OpenDevice(const std::string& device, std::string& error);
  // The machine's own ports: ioperm for the ports below 0x400, iopl(3) for the rest; when the
  // kernel refuses those, /dev/port. `error` says why neither can be used, and what to do.
  bool OpenMachine(const std::string& lockdown_file, std::string& error);
  void Close();

  std::uint8_t In8(std::uint16_t port);
  void Out8(std::uint16_t port, std::uint8_t value);
  std::uint32_t In32(std::uint16_t port);
  void Out32(std::uint16_t port, std::uint32_t value);

  // "instructions" or the device's path, for the trace.
  std::string Describe() const;

 private:
  bool instructions_ = false;
  int fd_ = -1;
  std::string device_;
};

// The line that explains a refused raw access: the kernel's lockdown when
// `lockdown_file` shows one in force, else the missing privilege.
std::string PortRefusalReason(const std::string& lockdown_file, int error_number);

}  // namespace dispkit::hardware
