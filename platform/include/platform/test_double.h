// The in-process test double backend: records every access and answers from values a test sets.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace dispkit {

struct PortAccess {
  enum Kind { kIn8, kOut8, kIn32, kOut32 };
  Kind kind;
  std::uint16_t port;
  std::uint32_t value;
  bool operator==(const PortAccess&) const = default;
};

// Readable form of an access ("out8 3d4 11"), as the trace writes it.
std::string ToString(const PortAccess& access);

class TestDouble {
 public:
  // Installs the double as the port backend, with everything reset; returns it.
  static TestDouble& Install();
  static TestDouble& Instance();
  static const PortBackend kBackend;

  void Reset();

  // Answers for reads. Order of precedence: a queued value for the port, the read
  // handler, the display controller banks (SR, CR, GR as plain storage behind their
  // index ports), a fixed port value, and 0xFF (0xFFFFFFFF for dwords) for the rest.
  void SetPortValue(std::uint16_t port, std::uint32_t value) { port_values_[port] = value; }
  void QueueReads(std::uint16_t port, std::vector<std::uint32_t> values);
  std::function<bool(std::uint16_t port, int width, std::uint32_t& value)> read_handler;
  std::function<void(std::uint16_t port, int width, std::uint32_t value)> write_handler;

  // The three banks, by their index ports (kSrIndexPort, kCrIndexPort, kGrIndexPort).
  void SetRegister(std::uint16_t index_port, std::uint8_t index, std::uint8_t value);
  std::uint8_t Register(std::uint16_t index_port, std::uint8_t index) const;

  // Every access since the last reset, in order.
  std::vector<PortAccess> accesses;
  void ClearAccesses() { accesses.clear(); }

  // Bus data, physical mapping and escapes: a test supplies what it needs.
  std::function<std::uint32_t(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                              std::uint32_t offset, std::uint32_t length)>
      bus_data;
  std::function<bool(void* dest, std::uint64_t physical, std::uint32_t size)> map_physical;
  std::function<int(int code, int in_size, const void* in, int out_size, void* out)> escape;

  // Used by the backend table.
  std::uint32_t Read(std::uint16_t port, int width);
  void Write(std::uint16_t port, int width, std::uint32_t value);

 private:
  struct Bank {
    std::uint8_t index = 0;
    std::uint8_t registers[256] = {};
  };
  Bank* BankForPort(std::uint16_t port, bool& is_index);

  std::map<std::uint16_t, std::uint32_t> port_values_;
  std::map<std::uint16_t, std::deque<std::uint32_t>> queued_;
  Bank sr_, cr_, gr_;
};

}  // namespace dispkit
