// The trace: every platform event, one line each, with runs of identical lines folded as " *N".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dispkit {

// Appends to `path` from now on; returns false with the reason in `error` when it cannot be opened.
bool TraceOpenFile(const std::string& path, std::string& error);
// Collects lines in memory (for tests); TraceTakeLines hands them over.
void TraceOpenMemory();
std::vector<std::string> TraceTakeLines();
// Writes out a pending run and closes the trace. Safe to call when no trace is open.
void TraceClose();

bool TraceEnabled();
// One event line without its line end, e.g. "out8 3d4 11".
void TraceEvent(std::string_view line);
// Writes out a pending run so that another reader sees every line so far.
void TraceFlush();

// Sees every event line as it happens, before runs are folded, whether or not a trace is open
// (TraceEnabled() is then true): the replay checks a run against a recorded one. Null removes it.
using TraceObserver = void (*)(std::string_view line);
void SetTraceObserver(TraceObserver observer);

// Convenience for port and bus lines: lower-case hexadecimal, no prefix or padding.
std::string TraceHex(unsigned long long value);

}  // namespace dispkit
