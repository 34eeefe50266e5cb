// The trace writer: one event a line, written in blocks of whole lines to a file shared by every program of a run.
// SPDX-License-Identifier: MIT
#include "platform/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/said_once.h"

namespace dispkit {
namespace {

struct PortLine {
  TracedPortAccess access = TracedPortAccess::kIn8;
  std::uint16_t port = 0;
  std::uint32_t value = 0;
};

// "out32 ffff ffffffff" and " *18446744073709551615" and the line end fit with room to spare.
constexpr std::size_t kPortLineSize = 64;

// Lines wait here and go out in one write when the next would not fit: a busy script of a
// hundred thousand lines costs some hundred writes, not half a million. Whole lines only, so
// that with O_APPEND the blocks of concurrent programs never split a line.
constexpr std::size_t kBlockSize = 8192;

struct TraceState {
  int fd = -1;
  std::string path;
  bool pipe = false;  // the file is a pipe or socket, whose reader may go away
  bool memory = false;
  bool atexit_registered = false;
  bool abort_handler_installed = false;
  struct sigaction previous_abort {};
  char block[kBlockSize];
  std::size_t block_used = 0;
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

// False when the file takes no more (a full disk, say). Only async-signal-safe calls: a
// handler of a fatal signal writes the last block with it.
bool WriteAll(int fd, const char* data, std::size_t left) {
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

// Writes to a pipe whose reader has gone fail with EPIPE instead of ending the program with
// SIGPIPE: the program's own exit status must not be lost to its trace.
bool WriteToPipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigset_t pending_before;
  sigpending(&pending_before);
  const bool written = WriteAll(fd, data, size);
  const int error = errno;
  if (!written && error == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
    // The write raised SIGPIPE for this thread; take it before the mask comes off.
    const timespec now{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// A trace that cannot be written must not stop the program; it ends here rather than go on
// with a gap, and says so once.
void StopTracing() {
  const int error = errno;
  std::fprintf(stderr, "%s: trace file %s: %s; the trace stops here\n", SayingProgram().c_str(), g_trace.path.c_str(),
               std::strerror(error));
  std::fflush(stderr);
  close(g_trace.fd);
  g_trace.fd = -1;
  g_trace.block_used = 0;
  g_run.enabled = g_observer != nullptr;
  g_run.ports = false;
}

void WriteOut(const char* data, std::size_t size) {
  if (g_trace.fd < 0 || size == 0) return;
  if (!(g_trace.pipe ? WriteToPipe(g_trace.fd, data, size) : WriteAll(g_trace.fd, data, size))) StopTracing();
}

void WriteBlock() {
  const std::size_t used = g_trace.block_used;
  g_trace.block_used = 0;
  WriteOut(g_trace.block, used);
}

// `line` ends in its line end.
void Deliver(std::string_view line) {
  if (g_trace.memory) {
    g_trace.lines.emplace_back(line.substr(0, line.size() - 1));
    return;
  }
  if (g_trace.fd < 0) return;
  if (g_trace.block_used + line.size() > kBlockSize) WriteBlock();
  if (line.size() > kBlockSize) {
    WriteOut(line.data(), line.size());
    return;
  }
  std::memcpy(g_trace.block + g_trace.block_used, line.data(), line.size());
  g_trace.block_used += line.size();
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

// An abort (a failed check of a library, Qt's fatal errors) ends the program without its exit
// handlers: the buffered lines go out first, then the abort goes on as it would have.
void OnAbort(int signal) {
  TraceWriteOutAtSignal();
  sigaction(SIGABRT, &g_trace.previous_abort, nullptr);
  raise(signal);
}

}  // namespace

bool TraceOpenFile(const std::string& path, std::string& error, bool replace) {
  TraceClose();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  g_trace.pipe = known && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  // Every program tracing into a file holds a shared lock on it for as long as it writes. One
  // that gets the lock alone writes the only run, and empties what an earlier run left; the
  // others join the run in progress, after the first has emptied the file.
  if (known && S_ISREG(info.st_mode)) {
    if (replace && flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) != 0) {
      error = "cannot empty trace file " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    flock(fd, LOCK_SH);
  }
  g_trace.fd = fd;
  g_trace.path = path;
  g_trace.block_used = 0;
  if (!g_trace.abort_handler_installed) {
    struct sigaction action {};
    action.sa_handler = OnAbort;
    sigemptyset(&action.sa_mask);
    g_trace.abort_handler_installed = sigaction(SIGABRT, &action, &g_trace.previous_abort) == 0;
  }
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
  WriteBlock();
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

void TraceFlush() {
  EmitPending();
  WriteBlock();
}

void TraceWriteOutAtSignal() {
  const int fd = g_trace.fd;
  if (fd < 0) return;
  WriteAll(fd, g_trace.block, g_trace.block_used);
  g_trace.block_used = 0;
  if (g_run.count == 0) return;
  // The pending run, formatted without allocating.
  char line[kPortLineSize];
  char* out = line;
  if (g_run.port_line != trace_detail::kNoPortLine) {
    out = FormatPortLine(line, PendingPortLine());
  } else {
    WriteAll(fd, g_trace.pending.data(), g_trace.pending.size());
  }
  out = AppendRepeat(out, line + sizeof line - 1, g_run.count);
  *out++ = '\n';
  WriteAll(fd, line, static_cast<std::size_t>(out - line));
  g_run.count = 0;
}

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
