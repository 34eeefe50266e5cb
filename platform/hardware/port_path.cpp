// The machine's I/O ports: processor instructions after ioperm/iopl, else pread/pwrite on the port device.
// SPDX-License-Identifier: MIT
#include "platform/hardware/port_path.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DISPKIT_HAVE_PORT_INSTRUCTIONS 1
#else
#define DISPKIT_HAVE_PORT_INSTRUCTIONS 0
#endif

#include <cerrno>
#include <cstring>
#include <fstream>

namespace dispkit::hardware {
namespace {

// ioperm's bitmap covers the legacy range cheaply; ports above it (the SMBus host at 0x5000,
// or any base the user enters) need the I/O privilege level.
constexpr unsigned long kIopermPorts = 0x400;

// The mode in force, the bracketed word of "none [integrity] confidentiality"; empty without the file.
std::string LockdownMode(const std::string& lockdown_file) {
  std::ifstream in(lockdown_file);
  std::string text;
  std::getline(in, text);
  const std::size_t open = text.find('[');
  const std::size_t close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return text.substr(open + 1, close - open - 1);
}

}  // namespace

std::string PortRefusalReason(const std::string& lockdown_file, int error_number) {
  const std::string mode = LockdownMode(lockdown_file);
  if (!mode.empty() && mode != "none") {
    return "the kernel's lockdown (" + mode + ", " + lockdown_file +
           ") forbids raw port access; boot with Secure Boot off or lockdown=none to reach the hardware";
  }
  if (error_number == EPERM || error_number == EACCES) {
    return "raw port access needs root or CAP_SYS_RAWIO; run the program as root "
           "(or give it the capability: setcap cap_sys_rawio+ep PROGRAM)";
  }
  return std::string("raw port access refused: ") + std::strerror(error_number);
}

bool PortPath::OpenDevice(const std::string& device, std::string& error) {
  Close();
  fd_ = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the port device " + device + ": " + std::strerror(errno);
    return false;
  }
  device_ = device;
  return true;
}

bool PortPath::OpenMachine(const std::string& lockdown_file, std::string& error) {
  Close();
  int refused = ENOSYS;
#if DISPKIT_HAVE_PORT_INSTRUCTIONS
  if (ioperm(0, kIopermPorts, 1) == 0 && iopl(3) == 0) {
    instructions_ = true;
    return true;
  }
  refused = errno;
#endif
  if (OpenDevice("/dev/port", error)) return true;
  // The device's own refusal tells more than the instructions' when they failed for another reason.
  if (refused != EPERM) refused = errno;
  error = PortRefusalReason(lockdown_file, refused);
  return false;
}

void PortPath::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  instructions_ = false;
  device_.clear();
}

std::uint8_t PortPath::In8(std::uint16_t port) {
#if DISPKIT_HAVE_PORT_INSTRUCTIONS
  if (instructions_) return inb(port);
#endif
  std::uint8_t value = 0xFF;
  if (fd_ >= 0 && pread(fd_, &value, 1, port) != 1) value = 0xFF;
  return value;
}

void PortPath::Out8(std::uint16_t port, std::uint8_t value) {
#if DISPKIT_HAVE_PORT_INSTRUCTIONS
  if (instructions_) return outb(value, port);
#endif
  if (fd_ >= 0) (void)!pwrite(fd_, &value, 1, port);
}

std::uint32_t PortPath::In32(std::uint16_t port) {
#if DISPKIT_HAVE_PORT_INSTRUCTIONS
  if (instructions_) return inl(port);
#endif
  // /dev/port moves a byte a port: a 4-byte pread would be four byte cycles, so the
  // dword is read as what the device gives at the port's offset.
  std::uint32_t value = 0xFFFFFFFFu;
  if (fd_ >= 0 && pread(fd_, &value, 4, port) != 4) value = 0xFFFFFFFFu;
  return value;
}

void PortPath::Out32(std::uint16_t port, std::uint32_t value) {
#if DISPKIT_HAVE_PORT_INSTRUCTIONS
  if (instructions_) return outl(value, port);
#endif
  if (fd_ >= 0) (void)!pwrite(fd_, &value, 4, port);
}

std::string PortPath::Describe() const { return instructions_ ? "instructions" : device_; }

}  // namespace dispkit::hardware
