// The trace writer: one event a line, appended to a file shared by every program of a run.
#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace dispkit {
namespace {

struct TraceState {
  int fd = -1;
  std::string path;
  bool memory = false;
  bool atexit_registered = false;
  std::vector<std::string> lines;  // memory sink
  std::string pending;             // the line of the current run
  unsigned long long count = 0;    // how often `pending` occurred in a row
};

TraceState g_trace;
TraceObserver g_observer = nullptr;

// False when the file takes no more (a full disk, say).
bool WriteAll(int fd, const std::string& text) {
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

void EmitPending() {
  if (g_trace.count == 0) return;
  std::string line = g_trace.pending;
  if (g_trace.count > 1) line += " *" + std::to_string(g_trace.count);
  if (g_trace.memory) {
    g_trace.lines.push_back(std::move(line));
  } else if (g_trace.fd >= 0) {
    line += '\n';
    // One write per line with O_APPEND keeps lines of concurrent programs whole.
    if (!WriteAll(g_trace.fd, line)) {
      // A trace that cannot be written must not stop the program; it ends here rather than
      // go on with a gap, and says so once.
      std::fprintf(stderr, "dispkit: trace file %s: %s; the trace stops here\n", g_trace.path.c_str(),
                   std::strerror(errno));
      std::fflush(stderr);
      close(g_trace.fd);
      g_trace.fd = -1;
    }
  }
  g_trace.count = 0;
  g_trace.pending.clear();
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
}

bool TraceEnabled() { return g_trace.fd >= 0 || g_trace.memory || g_observer != nullptr; }

void SetTraceObserver(TraceObserver observer) { g_observer = observer; }

void TraceEvent(std::string_view line) {
  if (g_observer != nullptr) g_observer(line);
  if (g_trace.fd < 0 && !g_trace.memory) return;
  if (g_trace.count > 0 && line == g_trace.pending) {
    ++g_trace.count;
    return;
  }
  EmitPending();
  g_trace.pending.assign(line);
  g_trace.count = 1;
}

void TraceFlush() { EmitPending(); }

std::string TraceHex(unsigned long long value) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%llx", value);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace dispkit
