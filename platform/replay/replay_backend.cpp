// The replay backend: reads answered from the recorded trace, every event checked against it in order.
// SPDX-License-Identifier: MIT
//
// Every event line the program causes reaches the trace observer before it is folded, so the
// whole sequence (port writes, debug lines, sleeps, message boxes, registry calls, script
// lines) is compared there. The operations that must answer the program (port reads, bus data,
// escapes, mappings) look at the recorded line the event has to match and answer from it; the
// line they cause then passes the observer like any other.
#include "platform/replay/replay_backend.h"

#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

[[noreturn]] void Diverge(const std::string& line) {
  g_stopping = true;
  StopProgram(kReplayDivergedExitCode, line);
}

void ObserveEvent(std::string_view event) {
  if (!g_cursor || g_stopping) return;
  // The replayed run's start names this backend; the recorded run's start was read at set-up.
  if (event.rfind("backend ", 0) == 0) return;
  if (std::string divergence = g_cursor->Take(event); !divergence.empty()) Diverge(divergence);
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

bool ReplaySetup(const BackendConfig& config, BackendRefusal& refusal) {
  if (config.argument.empty()) {
    refusal.reason = "the replay needs the trace to follow: --backend replay:FILE";
    return false;
  }
  RecordedRun run;
  if (!LoadRecordedRun(config.argument, config.program, run, refusal.reason)) return false;
  if (!UsePrivateRegistry(refusal)) return false;
  g_cursor = std::make_unique<ReplayCursor>(std::move(run));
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
  const RecordedLine* line = Expected(EventKind::kPortRead8);
  if (line == nullptr || line->numbers[0] != port) Diverge(g_cursor->Divergence("in8 " + TraceHex(port)));
  return static_cast<std::uint8_t>(line->numbers[1]);
}

std::uint32_t ReplayRead32(std::uint16_t port) {
  const RecordedLine* line = Expected(EventKind::kPortRead32);
  if (line == nullptr || line->numbers[0] != port) Diverge(g_cursor->Divergence("in32 " + TraceHex(port)));
  return static_cast<std::uint32_t>(line->numbers[1]);
}

// A write's line passes the observer once the write has returned here: it is checked there.
void ReplayWrite8(std::uint16_t, std::uint8_t) {}
void ReplayWrite32(std::uint16_t, std::uint32_t) {}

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
