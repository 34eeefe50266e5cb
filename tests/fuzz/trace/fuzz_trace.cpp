// libFuzzer target: the trace reader, and the replay backend behind it driven by a program that does what the trace recorded.
// SPDX-License-Identifier: MIT
//
// Each input is a trace file of a run of "probe". The reader must refuse it in one line naming
// the file, or accept it; an accepted trace is then played: every recorded event is made
// through the platform calls, so the replay must answer each read with its recorded value, meet
// every event, reach the trace's end without a divergence (which would end this process), and
// trace the run again as recorded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/replay/recorded_trace.h"
#include "platform/replay/replay_backend.h"
#include "platform/trace.h"

namespace {

using dispkit::replay::EventKind;
using dispkit::replay::RecordedLine;

constexpr const char* kProgram = "probe";
// Bounds of what one input makes the program do, so that a line "*99999999999" stays quick.
constexpr unsigned long long kMaxEvents = 20000;
constexpr std::uint64_t kMaxMapping = 1 << 20;

const std::string& TracePath() {
  static const std::string path = [] {
    // In memory where the machine has it: every input is written and read several times.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string dir = (base / "dispkit-trace-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    static std::string made;
    made = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return dir + "/run.trace";
  }();
  return path;
}

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

// The input words of an escape's request, "escape CODE W,W,...".
std::vector<std::uint32_t> RequestWords(const std::string& request) {
  std::vector<std::uint32_t> words;
  const std::size_t start = request.find(' ', 7);
  std::string list = request.substr(start + 1);
  for (std::size_t from = 0; !list.empty() && from <= list.size();) {
    const std::size_t comma = list.find(',', from);
    words.push_back(static_cast<std::uint32_t>(std::stoull(list.substr(from, comma - from), nullptr, 16)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return words;
}

// Whether a program could have caused every line, within this target's bounds.
bool Playable(const std::vector<RecordedLine>& lines) {
  unsigned long long events = 0;
  for (const RecordedLine& line : lines) {
    events += line.count;
    if (line.count > kMaxEvents || events > kMaxEvents) return false;
    // The enumeration's values; a mapping the platform makes (of some size, not too large to
    // reserve here); an escape with input (a request without words is made with none).
    if (line.kind == EventKind::kBusData && line.numbers[0] > 4) return false;
    if (line.kind == EventKind::kVirtualCopy && (line.numbers[1] == 0 || line.numbers[1] > kMaxMapping)) return false;
  }
  return true;
}

// What the writer writes for these lines: neighbours with one event folded into one line.
std::vector<std::string> Folded(const std::vector<RecordedLine>& lines) {
  std::vector<std::pair<std::string, unsigned long long>> runs;
  for (const RecordedLine& line : lines) {
    if (!runs.empty() && runs.back().first == line.event) {
      runs.back().second += line.count;
    } else {
      runs.emplace_back(line.event, line.count);
    }
  }
  std::vector<std::string> text;
  for (const auto& [event, count] : runs) text.push_back(count > 1 ? event + " *" + std::to_string(count) : event);
  return text;
}

void Play(const RecordedLine& line) {
  for (unsigned long long i = 0; i < line.count; ++i) {
    const auto port = static_cast<std::uintptr_t>(line.numbers[0]);
    switch (line.kind) {
      case EventKind::kPortRead8:
        if (READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(port)) != line.numbers[1]) Broken("in8 answered another value");
        break;
      case EventKind::kPortRead32:
        if (READ_PORT_ULONG(reinterpret_cast<PULONG>(port)) != line.numbers[1]) Broken("in32 answered another value");
        break;
      case EventKind::kPortWrite8:
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(port), static_cast<UCHAR>(line.numbers[1]));
        break;
      case EventKind::kPortWrite32:
        WRITE_PORT_ULONG(reinterpret_cast<PULONG>(port), static_cast<ULONG>(line.numbers[1]));
        break;
      case EventKind::kBusData: {
        std::vector<std::uint8_t> buffer(line.bytes.size() + 1);
        const ULONG got =
            HalGetBusDataByOffset(static_cast<BUS_DATA_TYPE>(line.numbers[0]), static_cast<ULONG>(line.numbers[1]),
                                  static_cast<ULONG>(line.numbers[2]), line.bytes.empty() ? nullptr : buffer.data(),
                                  static_cast<ULONG>(line.numbers[3]), static_cast<ULONG>(line.numbers[4]));
        if (got != line.numbers[5] || !std::equal(line.bytes.begin(), line.bytes.end(), buffer.begin()))
          Broken("busdata answered other bytes");
        break;
      }
      case EventKind::kEscape: {
        const std::vector<std::uint32_t> in = RequestWords(line.request);
        std::vector<std::uint32_t> out(line.answer.size());
        const int result =
            ExtEscape(GetDC(nullptr), std::stoi(line.request.substr(7)), static_cast<int>(4 * in.size()),
                      in.empty() ? nullptr : reinterpret_cast<LPCSTR>(in.data()), static_cast<int>(4 * out.size()),
                      out.empty() ? nullptr : reinterpret_cast<LPSTR>(out.data()));
        if (result != line.result || out != line.answer) Broken("escape answered otherwise");
        break;
      }
      case EventKind::kVirtualCopy: {
        const auto size = static_cast<DWORD>(line.numbers[1]);
        void* window = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (window == nullptr) Broken("no address space for a mapping");
        const bool mapped = VirtualCopy(window, reinterpret_cast<LPVOID>(line.numbers[0]), size, PAGE_READWRITE);
        if (mapped != line.succeeded) Broken("virtualcopy answered otherwise");
        VirtualFree(window, size, MEM_RELEASE);
        break;
      }
      case EventKind::kOther: dispkit::TraceEvent(line.event); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = TracePath();
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    if (size != 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    std::abort();
  }
  std::string error;
  if (!dispkit::replay::CheckRecordedRun(path, kProgram, error)) {
    if (error.empty() || error.find('\n') != std::string::npos || error.find(path) == std::string::npos)
      Broken("a refusal that is not one line naming the file");
    return 0;
  }
  std::vector<RecordedLine> lines;
  {
    dispkit::replay::TraceReader reader;
    if (!reader.Open(path, kProgram, error)) Broken("a checked trace that does not open");
    for (RecordedLine line; reader.Read(line, error);) lines.push_back(line);
    if (!error.empty()) Broken("a checked trace with a damaged line");
  }
  if (!Playable(lines)) return 0;

  dispkit::BackendConfig config;
  config.program = kProgram;
  config.argument = path;
  dispkit::BackendRefusal refusal;
  if (!dispkit::replay::kReplayBackend.setup(config, refusal)) Broken("a checked trace that the replay refuses");
  dispkit::InstallPortBackend(&dispkit::replay::kReplayBackend);
  dispkit::TraceOpenMemory();
  for (const RecordedLine& line : lines) Play(line);
  dispkit::InstallPortBackend(nullptr);
  dispkit::replay::kReplayBackend.cleanup();  // a trace not met to its end ends this process
  if (dispkit::TraceTakeLines() != Folded(lines)) Broken("the replayed run traced otherwise");
  dispkit::TraceClose();
  return 0;
}
