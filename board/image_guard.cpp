// The SIGBUS handler for mappings of the board image, and its table of watched ranges.
// SPDX-License-Identifier: MIT
#include "board/image_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/trace.h"

namespace dispkit::board {
namespace {

// A program maps the image once and at most a few windows of its aperture.
constexpr int kGuardSlots = 32;
constexpr std::size_t kMessageSize = 1400;

struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0}, end{0};  // end 0: the slot is free
  const void* owner = nullptr;
  std::size_t message_length = 0;
  char message[kMessageSize];
};

GuardSlot g_slots[kGuardSlots];
std::mutex g_slots_mutex;  // between threads that add and remove ranges; the handler takes no lock
struct sigaction g_previous;
bool g_installed = false;

void PassOn(int signal, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
    g_previous.sa_handler(signal);
    return;
  }
  // Not the image's: the faulting access runs again and ends the process as it would have.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_slots) {
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (end != 0 && address >= slot.begin.load(std::memory_order_relaxed) && address < end) {
      // Only async-signal-safe calls from here on: the line is ready in the slot. The trace
      // so far goes out first, so that the stopped run's trace is whole.
      dispkit::TraceWriteOutAtSignal();
      ssize_t written = write(STDERR_FILENO, slot.message, slot.message_length);
      (void)written;
      _exit(1);
    }
  }
  PassOn(signal, info, context);
}

}  // namespace

void GuardImageMapping(const void* owner, const void* begin, std::size_t size, const std::string& path) {
  std::lock_guard<std::mutex> hold(g_slots_mutex);
  if (!g_installed) {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    g_installed = sigaction(SIGBUS, &action, &g_previous) == 0;
  }
  for (GuardSlot& slot : g_slots) {
    if (slot.end.load(std::memory_order_relaxed) != 0) continue;
    const std::string line = std::string(program_invocation_short_name) + ": " + path +
                             ": the board image was truncated or replaced under this program; replace an image "
                             "with vboard init --force or vboard restore, never by copying over it\n";
    slot.message_length = std::min(line.size(), kMessageSize);
    std::memcpy(slot.message, line.data(), slot.message_length);
    slot.message[slot.message_length - 1] = '\n';
    slot.owner = owner;
    slot.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_relaxed);
    slot.end.store(reinterpret_cast<std::uintptr_t>(begin) + size, std::memory_order_release);
    return;
  }
  // Every slot taken: such a mapping ends with a plain bus error, as it did before the guard.
}

void UnguardImageMappings(const void* owner) {
  std::lock_guard<std::mutex> hold(g_slots_mutex);
  for (GuardSlot& slot : g_slots) {
    if (slot.owner != owner) continue;
    slot.end.store(0, std::memory_order_release);
    slot.owner = nullptr;
  }
}

}  // namespace dispkit::board
