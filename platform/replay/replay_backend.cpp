// The replay backend: reads answered from the recorded trace, every event checked against it in order.
// SPDX-License-Identifier: MIT
//
// Port accesses are met here, by number, as the program makes them: a folded line of the trace
// is consumed by its count, so a busy wait of millions of reads costs a comparison each. Every
// other event line (debug lines, sleeps, message boxes, registry calls, script lines) reaches
// the trace observer and is compared there as text. The other operations that must answer the
// program (bus data, escapes, mappings) look at the recorded line the event has to match and
// answer from it; the line they cause then passes the observer like any other.
#include "platform/replay/replay_backend.h"

#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "platform/registry_store.h"
#include "platform/replay/recorded_trace.h"
#include "platform/trace.h"

namespace dispkit::replay {
namespace {

std::unique_ptr<ReplayCursor> g_cursor;
bool g_stopping = false;     // a divergence is ending the program: the end needs no check
std::string g_registry_dir;  // the directory of the replayed program's registry
std::string g_program;       // the replayed program's name, which every line it ends with starts with

[[noreturn]] void Diverge(const std::string& line) {
  g_stopping = true;
  StopProgram(kReplayDivergedExitCode, g_program + ": " + line);
}

// A line met after the start that the trace's reading refuses (the file changed under the
// replay, or could not be read ahead of it): refused as at the start.
void RefuseIfDamaged() {
  if (g_cursor->refusal().empty()) return;
  g_stopping = true;
  StopProgram(2, g_program + ": " + g_cursor->refusal());
}

// A port access the line the program is at does not record (or a damaged line after it).
[[noreturn]] void MissedPort(const std::string& what) {
  RefuseIfDamaged();
  Diverge(g_cursor->Divergence(what));
}

void ObserveEvent(std::string_view event) {
  if (!g_cursor || g_stopping) return;
  // The replayed run's start names this backend; the recorded run's start was read at set-up.
  if (event.rfind("backend ", 0) == 0) return;
  std::string divergence = g_cursor->Take(event);
  RefuseIfDamaged();
  if (!divergence.empty()) Diverge(divergence);
}

// The recorded line the program's next event has to be, when it is of `kind`; null otherwise.
const RecordedLine* Expected(EventKind kind) {
  const RecordedLine* line = g_cursor->Next();
  return line != nullptr && line->kind == kind ? line : nullptr;
}

// The registry is no part of the trace, and a recorded run may itself have changed the board's
// (zanrik stores its overlay values as it starts). The replayed program gets a registry of its
// own in a directory removed at the end: a new board's default registry, or a copy of
// $DISPKIT_REPLAY_REGISTRY (the registry.reg the recorded run started from). So a replay reads
// the same values every time and changes nothing on the board.
bool UsePrivateRegistry(BackendRefusal& refusal) {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::path temporary = fs::temp_directory_path(failure);
  std::string pattern = (failure ? fs::path("/tmp") : temporary).string() + "/dispkit-replay-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    refusal.reason = "cannot make a directory for the replay's registry: " + std::string(std::strerror(errno));
    refusal.exit_code = 1;
    return false;
  }
  g_registry_dir = pattern;
  const std::string copy = pattern + "/registry.reg";
  bool ready = false;
  if (const char* start = std::getenv("DISPKIT_REPLAY_REGISTRY"); start != nullptr && *start != '\0') {
    ready = fs::copy_file(start, copy, failure);
    if (!ready)
      refusal.reason = "DISPKIT_REPLAY_REGISTRY: cannot copy " + std::string(start) + ": " + failure.message();
  } else {
    ready = RegistryCreateDefault(copy, false, refusal.reason);
  }
  if (!ready) {
    fs::remove_all(g_registry_dir, failure);
    g_registry_dir.clear();
    return false;
  }
  RegistryUseFile(copy);
  return true;
}

// Opens the trace and reads it up to the program line, where the replay starts.
bool StartCursor(const BackendConfig& config, std::unique_ptr<ReplayCursor>& cursor, std::string& error) {
  cursor = std::make_unique<ReplayCursor>();
  auto reader = std::make_unique<TraceReader>();
  if (!reader->Open(config.argument, config.program, error)) return false;
  // The whole trace is read once before the program starts, so that damage anywhere in it is
  // refused before anything happens; a pipe, read only once, is checked as the run reaches it.
  if (reader->Rewind()) {
    RecordedLine line;
    while (reader->Read(line, error)) {
    }
    if (!error.empty()) return false;
    reader->Rewind();
  }
  return cursor->Start(std::move(reader), error);
}

bool ReplaySetup(const BackendConfig& config, BackendRefusal& refusal) {
  if (config.argument.empty()) {
    refusal.reason = "the replay needs the trace to follow: --backend replay:FILE";
    return false;
  }
  std::unique_ptr<ReplayCursor> cursor;
  try {
    if (!StartCursor(config, cursor, refusal.reason)) return false;
  } catch (const std::bad_alloc&) {
    refusal.reason = config.argument + ": out of memory reading the trace";
    return false;
  }
  if (!UsePrivateRegistry(refusal)) return false;
  g_cursor = std::move(cursor);
  g_program = config.program;
  g_stopping = false;
  SetTraceObserver(ObserveEvent);
  // There is no hardware that needs the time: the recorded sleeps are checked, not waited.
  SetSleepsWait(false);
  return true;
}

std::string ReplayDescribe(const BackendConfig& config) { return config.argument; }

void ReplayCleanup() {
  SetTraceObserver(nullptr);
  SetSleepsWait(true);
  if (!g_registry_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_registry_dir, ignored);
    g_registry_dir.clear();
  }
  std::unique_ptr<ReplayCursor> cursor = std::move(g_cursor);
  if (g_stopping || !cursor) return;
  // The program's end: the recorded run must have ended here too.
  if (const std::string unmet = cursor->CheckEnd(); !unmet.empty()) Diverge(unmet);
}

std::uint8_t ReplayRead8(std::uint16_t port) {
  std::uint32_t value = 0;
  if (!g_cursor->TakePort(EventKind::kPortRead8, port, value)) MissedPort("in8 " + TraceHex(port));
  return static_cast<std::uint8_t>(value);
}

std::uint32_t ReplayRead32(std::uint16_t port) {
  std::uint32_t value = 0;
  if (!g_cursor->TakePort(EventKind::kPortRead32, port, value)) MissedPort("in32 " + TraceHex(port));
  return value;
}

// A write reaches no hardware: it is checked against the recorded one and dropped.
void ReplayWrite8(std::uint16_t port, std::uint8_t value) {
  std::uint32_t written = value;
  if (!g_cursor->TakePort(EventKind::kPortWrite8, port, written))
    MissedPort("out8 " + TraceHex(port) + " " + TraceHex(value));
}

void ReplayWrite32(std::uint16_t port, std::uint32_t value) {
  std::uint32_t written = value;
  if (!g_cursor->TakePort(EventKind::kPortWrite32, port, written))
    MissedPort("out32 " + TraceHex(port) + " " + TraceHex(value));
}

std::uint32_t ReplayBusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                            std::uint32_t offset, std::uint32_t length) {
  const std::string call = "busdata " + TraceHex(type) + " " + TraceHex(bus) + " " + TraceHex(slot) + " " +
                           TraceHex(offset) + " " + TraceHex(length);
  const RecordedLine* line = Expected(EventKind::kBusData);
  const std::uint64_t asked[] = {type, bus, slot, offset, length};
  if (line == nullptr || !std::equal(std::begin(asked), std::end(asked), line->numbers))
    Diverge(g_cursor->Divergence(call));
  // The bytes the recorded read placed (at most `length` of them), as the board gave them.
  if (buffer != nullptr && !line->bytes.empty()) std::memcpy(buffer, line->bytes.data(), line->bytes.size());
  return static_cast<std::uint32_t>(line->numbers[5]);
}

bool ReplayMapPhysical(void* dest, std::uint64_t physical, std::uint32_t size) {
  const std::string call = "virtualcopy " + TraceHex(physical) + " " + TraceHex(size);
  const RecordedLine* line = Expected(EventKind::kVirtualCopy);
  if (line == nullptr || line->numbers[0] != physical || line->numbers[1] != size) Diverge(g_cursor->Divergence(call));
  if (!line->succeeded) return false;
  // Memory accesses are not in the trace: the window is plain zeroed memory, its stores kept
  // by nobody.
  return mmap(dest, size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED;
}

int ReplayEscape(int code, int in_size, const void* in, int out_size, void* out) {
  // As the trace writes the request: the code, then the input as 32-bit words.
  const std::string request = "escape " + std::to_string(code) + " " + TraceWords(in, in_size);
  const RecordedLine* line = Expected(EventKind::kEscape);
  if (line == nullptr || line->request != request) Diverge(g_cursor->Divergence(request));
  // The recorded output words, as far as this buffer holds them; a buffer of another size
  // shows in the escape's line, which the observer then finds different.
  if (out != nullptr && out_size >= 4) {
    const std::size_t words = std::min(line->answer.size(), static_cast<std::size_t>(out_size / 4));
    std::memcpy(out, line->answer.data(), words * 4);
  }
  return line->result;
}

}  // namespace

const PortBackend kReplayBackend = {
    "replay",
    "replay:TRACE answers from a trace recorded with --trace and stops at the first event that differs",
    ReplaySetup,
    ReplayCleanup,
    ReplayDescribe,
    ReplayRead8,
    ReplayWrite8,
    ReplayRead32,
    ReplayWrite32,
    ReplayBusData,
    ReplayMapPhysical,
    ReplayEscape,
};

}  // namespace dispkit::replay
