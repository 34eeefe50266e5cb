// The trace: every platform event, one line each, with runs of identical lines folded as " *N".
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dispkit {

// Appends to `path` from now on (in blocks, written out at TraceFlush and TraceClose and at an
// abort); returns false with the reason in `error` when it cannot be opened. With `replace`, a
// file that no other program is tracing into at that moment is emptied first, so that a new
// recording makes a trace of one run; one that another program holds is joined, as ever.
bool TraceOpenFile(const std::string& path, std::string& error, bool replace = false);
// Collects lines in memory (for tests); TraceTakeLines hands them over.
void TraceOpenMemory();
std::vector<std::string> TraceTakeLines();
// Writes out a pending run and closes the trace. Safe to call when no trace is open.
void TraceClose();

// One event line without its line end, e.g. "out8 3d4 11".
void TraceEvent(std::string_view line);
// Writes out a pending run and the lines held for the next block, so that another reader
// sees every line so far: before a question that waits, at the end of a dialog's input.
void TraceFlush();
// TraceFlush for a handler of a fatal signal (SIGBUS, SIGABRT): async-signal-safe calls only.
void TraceWriteOutAtSignal();

// Sees every event line but the port accesses as it happens, before runs are folded, whether
// or not a trace is open (TraceEnabled() is then true): the replay checks a run against a
// recorded one. Port accesses reach the backend, which meets them by number. Null removes it.
using TraceObserver = void (*)(std::string_view line);
void SetTraceObserver(TraceObserver observer);

// A port access as numbers: the line ("in8 5000 ff") is formatted only when it is written,
// so the millions of identical status reads of a busy wait cost a comparison each.
enum class TracedPortAccess : std::uint8_t { kIn8, kOut8, kIn32, kOut32 };

namespace trace_detail {
// A port line as one number, compared in one go: access, port and value side by side.
constexpr std::uint64_t PortLineKey(TracedPortAccess access, std::uint16_t port, std::uint32_t value) {
  return static_cast<std::uint64_t>(access) << 48 | static_cast<std::uint64_t>(port) << 32 | value;
}
constexpr std::uint64_t kNoPortLine = ~std::uint64_t{0};  // the pending line is text, or there is none

// The trace's state that every port access reads; inline here so that a folded access
// costs a compare and an increment, not a call. Owned by trace.cpp.
struct PortRun {
  bool enabled = false;                   // a trace is open, or an observer set
  bool ports = false;                     // a trace is open: port accesses are written
  std::uint64_t port_line = kNoPortLine;  // the pending line when it is a port access
  unsigned long long count = 0;           // how often the pending line occurred in a row; 0: none
};
extern PortRun g_run;
void TracePortAccessSlow(TracedPortAccess access, std::uint16_t port, std::uint32_t value);
}  // namespace trace_detail

inline bool TraceEnabled() { return trace_detail::g_run.enabled; }
// Whether port accesses are traced: only into an open trace, never to the observer.
inline bool TracePortsEnabled() { return trace_detail::g_run.ports; }

inline void TracePortAccess(TracedPortAccess access, std::uint16_t port, std::uint32_t value) {
  trace_detail::PortRun& run = trace_detail::g_run;
  if (run.port_line == trace_detail::PortLineKey(access, port, value)) {
    ++run.count;
    return;
  }
  trace_detail::TracePortAccessSlow(access, port, value);
}

// Convenience for port and bus lines: lower-case hexadecimal, no prefix or padding.
std::string TraceHex(unsigned long long value);
// Bytes as a bus-data line holds them: two lower-case hexadecimal digits each, no separator.
std::string TraceBytes(const void* data, std::size_t size);
// The whole 32-bit words of `size` bytes (host order) as an escape line holds them:
// TraceHex each, separated by commas; empty for fewer than 4 bytes.
std::string TraceWords(const void* data, long size);

}  // namespace dispkit
