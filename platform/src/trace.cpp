// The trace writer: one event a line, appended to a file shared by every program of a run.
#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dispkit {
namespace {

struct PortLine {
  TracedPortAccess access = TracedPortAccess::kIn8;
  std::uint16_t port = 0;
  std::uint32_t value = 0;
};

// "out32 ffff ffffffff" and " *18446744073709551615" and the line end fit with room to spare.
constexpr std::size_t kPortLineSize = 64;

struct TraceState {
  int fd = -1;
  std::string path;
  bool memory = false;
  bool atexit_registered = false;
  std::vector<std::string> lines;  // memory sink
  // The line of the current run when it is not a port access (g_run holds the count).
  std::string pending;
  std::string scratch;  // a text line with its repeat count, reused
};

TraceState g_trace;
using trace_detail::g_run;
TraceObserver g_observer = nullptr;

bool HasSink() { return g_trace.fd >= 0 || g_trace.memory; }

PortLine PendingPortLine() {
  const std::uint64_t key = g_run.port_line;
  return PortLine{static_cast<TracedPortAccess>(key >> 48), static_cast<std::uint16_t>(key >> 32),
                  static_cast<std::uint32_t>(key)};
}

void HoldPortLine(const PortLine& line) {
  g_run.port_line = trace_detail::PortLineKey(line.access, line.port, line.value);
}

char* AppendText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Lower-case hexadecimal without prefix or padding, as every port line shows its numbers.
char* AppendHex(char* out, char* end, unsigned long long value) { return std::to_chars(out, end, value, 16).ptr; }

// The line as the trace shows it, without its line end; `out` holds kPortLineSize characters.
char* FormatPortLine(char* out, const PortLine& line) {
  static constexpr std::string_view kNames[] = {"in8 ", "out8 ", "in32 ", "out32 "};
  char* const end = out + kPortLineSize;
  out = AppendText(out, kNames[static_cast<std::size_t>(line.access)]);
  out = AppendHex(out, end, line.port);
  *out++ = ' ';
  return AppendHex(out, end, line.value);
}

bool PortLineIs(const PortLine& line, std::string_view text) {
  char buffer[kPortLineSize];
  const char* end = FormatPortLine(buffer, line);
  return text == std::string_view(buffer, static_cast<std::size_t>(end - buffer));
}

// " *N" after the line of a run of N > 1.
char* AppendRepeat(char* out, char* end, unsigned long long count) {
  if (count < 2) return out;
  *out++ = ' ';
  *out++ = '*';
  return std::to_chars(out, end, count).ptr;
}

// False when the file takes no more (a full disk, say).
bool WriteAll(int fd, std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// `line` ends in its line end.
void Deliver(std::string_view line) {
  if (g_trace.memory) {
    g_trace.lines.emplace_back(line.substr(0, line.size() - 1));
    return;
  }
  if (g_trace.fd < 0) return;
  // One write per line with O_APPEND keeps lines of concurrent programs whole.
  if (WriteAll(g_trace.fd, line)) return;
  // A trace that cannot be written must not stop the program; it ends here rather than
  // go on with a gap, and says so once.
  std::fprintf(stderr, "dispkit: trace file %s: %s; the trace stops here\n", g_trace.path.c_str(),
               std::strerror(errno));
  std::fflush(stderr);
  close(g_trace.fd);
  g_trace.fd = -1;
}

void EmitPending() {
  if (g_run.count == 0) return;
  if (g_run.port_line != trace_detail::kNoPortLine) {
    char buffer[kPortLineSize];
    char* const end = buffer + sizeof buffer;
    char* out = FormatPortLine(buffer, PendingPortLine());
    out = AppendRepeat(out, end - 1, g_run.count);
    *out++ = '\n';
    Deliver(std::string_view(buffer, static_cast<std::size_t>(out - buffer)));
  } else {
    std::string& line = g_trace.scratch;
    line.assign(g_trace.pending);
    char repeat[24];
    line.append(repeat, AppendRepeat(repeat, repeat + sizeof repeat, g_run.count));
    line += '\n';
    Deliver(line);
  }
  g_run.count = 0;
  g_run.port_line = trace_detail::kNoPortLine;
}

}  // namespace

bool TraceOpenFile(const std::string& path, std::string& error) {
  TraceClose();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  g_trace.fd = fd;
  g_trace.path = path;
  g_run.enabled = true;
  g_run.ports = true;
  if (!g_trace.atexit_registered) {
    std::atexit([] { TraceClose(); });
    g_trace.atexit_registered = true;
  }
  return true;
}

void TraceOpenMemory() {
  TraceClose();
  g_trace.memory = true;
  g_trace.lines.clear();
  g_run.enabled = true;
  g_run.ports = true;
}

std::vector<std::string> TraceTakeLines() {
  EmitPending();
  std::vector<std::string> lines;
  lines.swap(g_trace.lines);
  return lines;
}

void TraceClose() {
  EmitPending();
  if (g_trace.fd >= 0) close(g_trace.fd);
  g_trace.fd = -1;
  g_trace.memory = false;
  g_run.enabled = g_observer != nullptr;
  g_run.ports = false;
}

void SetTraceObserver(TraceObserver observer) {
  g_observer = observer;
  g_run.enabled = HasSink() || g_observer != nullptr;
}

void TraceEvent(std::string_view line) {
  if (g_observer != nullptr) g_observer(line);
  if (!HasSink()) return;
  // A text line folds with a port line of the same text: the output never shows how a line was made.
  if (g_run.count > 0 &&
      (g_run.port_line != trace_detail::kNoPortLine ? PortLineIs(PendingPortLine(), line) : line == g_trace.pending)) {
    ++g_run.count;
    return;
  }
  EmitPending();
  g_trace.pending.assign(line);
  g_run.count = 1;
}

namespace trace_detail {

PortRun g_run;

// A port access that does not continue a run of port accesses (the inline part saw to those).
void TracePortAccessSlow(TracedPortAccess access, std::uint16_t port, std::uint32_t value) {
  if (!HasSink()) return;
  const PortLine line{access, port, value};
  if (g_run.count > 0 && g_run.port_line == trace_detail::kNoPortLine && PortLineIs(line, g_trace.pending)) {
    // The run goes on as numbers.
    ++g_run.count;
    HoldPortLine(line);
    return;
  }
  EmitPending();
  HoldPortLine(line);
  g_run.count = 1;
}

}  // namespace trace_detail

void TraceFlush() { EmitPending(); }

std::string TraceHex(unsigned long long value) {
  char text[24];
  return std::string(text, AppendHex(text, text + sizeof text, value));
}

std::string TraceBytes(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string TraceWords(const void* data, long size) {
  std::string text;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (long offset = 0; bytes != nullptr && offset + 4 <= size; offset += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes + offset, 4);
    if (offset != 0) text += ',';
    text += TraceHex(word);
  }
  return text;
}

}  // namespace dispkit
