// VCD capture of the serial bus lines: one time step per write of CR A0, 1-bit wires scl and sda.
// SPDX-License-Identifier: MIT
//
// The capture state lives in the shared image, but every process appends through its
// own descriptor: each keeps one open file for the capture it last wrote to, told
// apart by the capture's id, and reopens when another capture has been started.
// Appends happen with the image locked, so lines of two processes never mix.
#include "board/serial_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/unique_fd.h"

namespace dispkit::board {

namespace {

struct OpenCapture {
  std::uint64_t id = 0;
  UniqueFd fd;
};
OpenCapture open_capture;

void CloseOpenCapture() { open_capture = {}; }

// The descriptor for the bus's capture, opened for appending when this process has none.
int CaptureFd(const SerialBusState& bus) {
  if (open_capture.fd && open_capture.id == bus.capture.id) return open_capture.fd.Get();
  CloseOpenCapture();
  open_capture.fd.Reset(::open(bus.capture.path, O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!open_capture.fd) return -1;
  open_capture.id = bus.capture.id;
  return open_capture.fd.Get();
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Append(SerialBusState& bus, const std::string& text) {
  const int fd = CaptureFd(bus);
  // A file removed or unwritable in the middle of a capture ends it; the bus goes on.
  if (fd < 0 || !WriteAll(fd, text)) bus.capture.armed = 0;
}

std::string Level(const char* code, std::uint8_t level) { return std::string(level ? "1" : "0") + code + "\n"; }

constexpr const char* kScl = "c";
constexpr const char* kSda = "d";

}  // namespace

bool StartSerialCapture(SerialBusState& bus, const std::string& path, std::string& error) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec || absolute.empty()) {
    error = "capture file " + path + ": cannot resolve the path";
    return false;
  }
  if (absolute.size() >= sizeof bus.capture.path) {
    error =
        "capture file " + path + ": path longer than " + std::to_string(sizeof bus.capture.path - 1) + " characters";
    return false;
  }
  // Opened before the running capture is stopped, so that a path that cannot be written
  // leaves that one going; emptied after, as the new file may be the running one's.
  UniqueFd fd(::open(absolute.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    error = "capture file " + absolute + ": " + std::strerror(errno);
    return false;
  }
  if (bus.capture.armed) StopSerialCapture(bus);
  if (::ftruncate(fd.Get(), 0) != 0) {
    error = "capture file " + absolute + ": " + std::strerror(errno);
    return false;
  }
  // sigrok needs both wires' values at time 0, or it misses a start right at the beginning.
  const std::string header = std::string("$version dispkit virtual board serial bus $end\n") +
                             "$comment one time step per write of CR A0 $end\n"
                             "$timescale 1 us $end\n"
                             "$scope module serial_bus $end\n"
                             "$var wire 1 " +
                             kScl +
                             " scl $end\n"
                             "$var wire 1 " +
                             kSda +
                             " sda $end\n"
                             "$upscope $end\n"
                             "$enddefinitions $end\n"
                             "#0\n"
                             "$dumpvars\n" +
                             Level(kScl, bus.scl) + Level(kSda, bus.sda) + "$end\n";
  const bool written = WriteAll(fd.Get(), header) && fd.Close();
  if (!written) {
    error = "capture file " + absolute + ": " + std::strerror(errno);
    return false;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::memset(bus.capture.path, 0, sizeof bus.capture.path);
  std::memcpy(bus.capture.path, absolute.data(), absolute.size());
  bus.capture.id = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(::getpid()) << 48);
  bus.capture.time = 0;
  bus.capture.last_scl = bus.scl;
  bus.capture.last_sda = bus.sda;
  bus.capture.armed = 1;
  return true;
}

void RecordSerialCapture(SerialBusState& bus) {
  if (!bus.capture.armed) return;
  ++bus.capture.time;
  if (bus.scl == bus.capture.last_scl && bus.sda == bus.capture.last_sda) return;
  std::string text = "#" + std::to_string(bus.capture.time) + "\n";
  if (bus.scl != bus.capture.last_scl) text += Level(kScl, bus.scl);
  if (bus.sda != bus.capture.last_sda) text += Level(kSda, bus.sda);
  bus.capture.last_scl = bus.scl;
  bus.capture.last_sda = bus.sda;
  Append(bus, text);
}

void StopSerialCapture(SerialBusState& bus) {
  if (!bus.capture.armed) return;
  // One timestamp after the last change, so that a decoder sees the final stop condition.
  Append(bus, "#" + std::to_string(bus.capture.time + 1) + "\n");
  bus.capture.armed = 0;
  CloseOpenCapture();
}

}  // namespace dispkit::board
