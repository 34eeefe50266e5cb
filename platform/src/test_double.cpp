// The test double backend: a recording, scriptable stand-in for the board.
// SPDX-License-Identifier: MIT
#include "platform/test_double.h"

#include "platform/board_ports.h"
#include "platform/trace.h"

namespace dispkit {

namespace {

std::uint8_t DoubleRead8(std::uint16_t port) { return static_cast<std::uint8_t>(TestDouble::Instance().Read(port, 8)); }
void DoubleWrite8(std::uint16_t port, std::uint8_t value) { TestDouble::Instance().Write(port, 8, value); }
std::uint32_t DoubleRead32(std::uint16_t port) { return TestDouble::Instance().Read(port, 32); }
void DoubleWrite32(std::uint16_t port, std::uint32_t value) { TestDouble::Instance().Write(port, 32, value); }

std::uint32_t DoubleBusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                            std::uint32_t offset, std::uint32_t length) {
  auto& fake = TestDouble::Instance();
  return fake.bus_data ? fake.bus_data(type, bus, slot, buffer, offset, length) : 0;
}

bool DoubleMap(void* dest, std::uint64_t physical, std::uint32_t size) {
  auto& fake = TestDouble::Instance();
  return fake.map_physical ? fake.map_physical(dest, physical, size) : false;
}

int DoubleEscape(int code, int in_size, const void* in, int out_size, void* out) {
  auto& fake = TestDouble::Instance();
  return fake.escape ? fake.escape(code, in_size, in, out_size, out) : 0;
}

bool DoubleSetup(const BackendConfig&, BackendRefusal&) { return true; }
void DoubleCleanup() {}

}  // namespace

const PortBackend TestDouble::kBackend = {
    "test-double", "in-process recording double for unit tests (banks as plain storage, other ports read 0xff)",
    DoubleSetup,   DoubleCleanup,
    nullptr,       DoubleRead8,
    DoubleWrite8,  DoubleRead32,
    DoubleWrite32, DoubleBusData,
    DoubleMap,     DoubleEscape,
};

std::string ToString(const PortAccess& access) {
  static const char* const kNames[] = {"in8", "out8", "in32", "out32"};
  return std::string(kNames[access.kind]) + " " + TraceHex(access.port) + " " + TraceHex(access.value);
}

TestDouble& TestDouble::Instance() {
  static TestDouble instance;
  return instance;
}

TestDouble& TestDouble::Install() {
  TestDouble& fake = Instance();
  fake.Reset();
  InstallPortBackend(&kBackend);
  return fake;
}

void TestDouble::Reset() { *this = TestDouble(); }

void TestDouble::QueueReads(std::uint16_t port, std::vector<std::uint32_t> values) {
  auto& queue = queued_[port];
  queue.insert(queue.end(), values.begin(), values.end());
}

TestDouble::Bank* TestDouble::BankForPort(std::uint16_t port, bool& is_index) {
  is_index = (port == kSrIndexPort || port == kCrIndexPort || port == kGrIndexPort);
  switch (port) {
    case kSrIndexPort:
    case kSrDataPort: return &sr_;
    case kCrIndexPort:
    case kCrDataPort: return &cr_;
    case kGrIndexPort:
    case kGrDataPort: return &gr_;
    default: return nullptr;
  }
}

void TestDouble::SetRegister(std::uint16_t index_port, std::uint8_t index, std::uint8_t value) {
  bool is_index = false;
  if (Bank* bank = BankForPort(index_port, is_index)) bank->registers[index] = value;
}

std::uint8_t TestDouble::Register(std::uint16_t index_port, std::uint8_t index) const {
  bool is_index = false;
  const Bank* bank = const_cast<TestDouble*>(this)->BankForPort(index_port, is_index);
  return bank ? bank->registers[index] : 0xFF;
}

std::uint32_t TestDouble::Read(std::uint16_t port, int width) {
  std::uint32_t value = width == 8 ? 0xFFu : 0xFFFFFFFFu;
  bool answered = false;
  if (auto queue = queued_.find(port); queue != queued_.end() && !queue->second.empty()) {
    value = queue->second.front();
    queue->second.pop_front();
    answered = true;
  }
  if (!answered && read_handler) answered = read_handler(port, width, value);
  bool is_index = false;
  if (!answered && width == 8) {
    if (Bank* bank = BankForPort(port, is_index)) {
      value = is_index ? bank->index : bank->registers[bank->index];
      answered = true;
    }
  }
  if (!answered) {
    if (auto fixed = port_values_.find(port); fixed != port_values_.end()) value = fixed->second;
  }
  if (width == 8) value &= 0xFF;
  accesses.push_back({width == 8 ? PortAccess::kIn8 : PortAccess::kIn32, port, value});
  return value;
}

void TestDouble::Write(std::uint16_t port, int width, std::uint32_t value) {
  accesses.push_back({width == 8 ? PortAccess::kOut8 : PortAccess::kOut32, port, value});
  if (write_handler) write_handler(port, width, value);
  bool is_index = false;
  if (width == 8) {
    if (Bank* bank = BankForPort(port, is_index)) {
      if (is_index) bank->index = static_cast<std::uint8_t>(value);
      else bank->registers[bank->index] = static_cast<std::uint8_t>(value);
    }
  }
}

}  // namespace dispkit
