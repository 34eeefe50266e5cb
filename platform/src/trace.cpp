// The trace writer: one event a line, written in blocks of whole lines to a file shared by every program of a run.
// SPDX-License-Identifier: MIT
#include "platform/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/number_text.h"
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

// Lines wait in a block and go out in one write when the next would not fit: a busy script of
// a hundred thousand lines costs a few hundred writes, not half a million (each write to a
// file costs the kernel's bookkeeping besides the copy; blocks of 64 KiB make that small).
// Whole lines only, so that with O_APPEND the blocks of concurrent programs never split a line.
constexpr std::size_t kBlockSize = 65536;
// " *18446744073709551615" and the line end, after the pending line.
constexpr std::size_t kRepeatSize = 24;

// Whole lines, and at its end the line being built.
struct Block {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t used = 0;

  // Room for `size` more characters; a line longer than a block grows it.
  void Reserve(std::size_t size) {
    if (used + size <= capacity) return;
    const std::size_t grown = std::max({kBlockSize, used + size, 2 * capacity});
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (used > 0) std::memcpy(bigger.get(), data.get(), used);
    data = std::move(bigger);
    capacity = grown;
  }
};

struct TraceState {
  int fd = -1;
  std::string path;
  bool pipe = false;  // the file is a pipe or socket, whose reader may go away
  bool memory = false;
  bool atexit_registered = false;
  bool abort_handler_installed = false;
  struct sigaction previous_abort {};
  // Whole lines, then the line of the current run when it is text rather than a port access
  // (g_run holds the count): from `pending_start` on, without its line end. Each line is
  // built in place, where it is written from.
  Block block;
  std::size_t pending_start = 0;
  std::vector<std::string> lines;  // memory sink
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

// The line as the trace shows it, without its line end; `out` holds kPortLineSize characters.
char* FormatPortLine(char* out, const PortLine& line) {
  static constexpr std::string_view kNames[] = {"in8 ", "out8 ", "in32 ", "out32 "};
  out = AppendText(out, kNames[static_cast<std::size_t>(line.access)]);
  out = WriteHex(out, line.port);
  *out++ = ' ';
  return WriteHex(out, line.value);
}

bool PortLineIs(const PortLine& line, std::string_view text) {
  if (text.empty() || (text[0] != 'i' && text[0] != 'o')) return false;  // most text lines, at once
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

bool WriteOut(int fd, bool pipe, const char* data, std::size_t size) {
  return size == 0 || (pipe ? WriteToPipe(fd, data, size) : WriteAll(fd, data, size));
}

// A trace that cannot be written must not stop the program; it ends here rather than go on
// with a gap, and says so once.
void StopTracing(int error) {
  std::fprintf(stderr, "%s: trace file %s: %s; the trace stops here\n", SayingProgram().c_str(), g_trace.path.c_str(),
               std::strerror(error));
  std::fflush(stderr);
  close(g_trace.fd);
  g_trace.fd = -1;
  g_trace.block.used = 0;
  g_run.count = 0;
  g_run.port_line = trace_detail::kNoPortLine;
  g_run.enabled = g_observer != nullptr;
  g_run.ports = false;
}

// Writes out the whole lines held; the pending run must have been ended first.
void WriteBlock() {
  Block& block = g_trace.block;
  if (g_trace.fd >= 0 && !WriteOut(g_trace.fd, g_trace.pipe, block.data.get(), block.used)) StopTracing(errno);
  block.used = 0;
}

// Before a line of up to `size` characters is started: a full block goes out first.
void MakeRoomSlow(std::size_t needed) {
  Block& block = g_trace.block;
  if (block.used > 0 && block.used + needed > kBlockSize) WriteBlock();
  block.Reserve(needed);
}

inline void MakeRoom(std::size_t size) {
  const Block& block = g_trace.block;
  const std::size_t needed = size + kRepeatSize;
  if (block.used + needed > std::min(block.capacity, kBlockSize)) MakeRoomSlow(needed);
}

// Ends the current run's line in the block: a port line is formatted now, a text line is there
// already; then " *N" and the line end.
void EmitPendingRun() {
  Block& block = g_trace.block;
  if (g_run.port_line != trace_detail::kNoPortLine) {
    const PortLine line = PendingPortLine();
    MakeRoom(kPortLineSize);
    if (!HasSink()) return;  // the trace stopped on the way
    g_trace.pending_start = block.used;
    block.used = static_cast<std::size_t>(FormatPortLine(block.data.get() + block.used, line) - block.data.get());
  }
  char* const end = block.data.get() + block.capacity;
  char* out = AppendRepeat(block.data.get() + block.used, end - 1, g_run.count);
  *out++ = '\n';
  block.used = static_cast<std::size_t>(out - block.data.get());
  g_run.count = 0;
  g_run.port_line = trace_detail::kNoPortLine;
  if (g_trace.memory) {
    g_trace.lines.emplace_back(block.data.get() + g_trace.pending_start, block.used - 1 - g_trace.pending_start);
    block.used = 0;
  }
}

inline void EmitPending() {
  if (g_run.count == 0) return;
  if (g_run.count == 1 && g_run.port_line == trace_detail::kNoPortLine && !g_trace.memory) {
    Block& block = g_trace.block;
    block.data[block.used++] = '\n';  // the usual text line, there already
    g_run.count = 0;
    return;
  }
  EmitPendingRun();
}

std::string_view PendingText() {
  return std::string_view(g_trace.block.data.get() + g_trace.pending_start, g_trace.block.used - g_trace.pending_start);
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
    if (replace && info.st_size > 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) != 0) {
      error = "cannot empty trace file " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    flock(fd, LOCK_SH);
  }
  g_trace.fd = fd;
  g_trace.path = path;
  g_trace.block.used = 0;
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
  g_trace.block.used = 0;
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
  if (g_run.count > 0) {
    if (g_run.port_line != trace_detail::kNoPortLine ? PortLineIs(PendingPortLine(), line) : line == PendingText()) {
      ++g_run.count;
      return;
    }
    EmitPending();
  }
  MakeRoom(line.size());
  if (!HasSink()) return;  // the trace stopped on the way
  Block& block = g_trace.block;
  g_trace.pending_start = block.used;
  if (!line.empty()) std::memcpy(block.data.get() + block.used, line.data(), line.size());
  block.used += line.size();
  g_run.count = 1;
}

namespace trace_detail {

PortRun g_run;

// A port access that does not continue a run of port accesses (the inline part saw to those).
void TracePortAccessSlow(TracedPortAccess access, std::uint16_t port, std::uint32_t value) {
  if (!HasSink()) return;
  const PortLine line{access, port, value};
  if (g_run.count > 0 && g_run.port_line == trace_detail::kNoPortLine && PortLineIs(line, PendingText())) {
    // The run goes on as numbers.
    g_trace.block.used = g_trace.pending_start;
    ++g_run.count;
    HoldPortLine(line);
    return;
  }
  EmitPending();
  if (!HasSink()) return;  // the trace stopped on the way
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
  // The whole lines and a pending text line's text, then the pending run's rest, formatted
  // without allocating.
  WriteAll(fd, g_trace.block.data.get(), g_trace.block.used);
  g_trace.block.used = 0;
  if (g_run.count == 0) return;
  char line[kPortLineSize + kRepeatSize];
  char* out = line;
  if (g_run.port_line != trace_detail::kNoPortLine) out = FormatPortLine(line, PendingPortLine());
  out = AppendRepeat(out, line + sizeof line - 1, g_run.count);
  *out++ = '\n';
  WriteAll(fd, line, static_cast<std::size_t>(out - line));
  g_run.count = 0;
}

std::string TraceHex(unsigned long long value) {
  char text[24];
  return std::string(text, WriteHex(text, value));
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
