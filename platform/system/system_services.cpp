// Sleep and _itow: the platform's small services.
// SPDX-License-Identifier: MIT
#include <cerrno>
#include <ctime>

#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/trace.h"

namespace {
constexpr DWORD kInfinite = 0xFFFFFFFFu;
bool g_sleeps_wait = true;
}  // namespace

void dispkit::SetSleepsWait(bool wait) { g_sleeps_wait = wait; }

void Sleep(DWORD dwMilliseconds) {
  if (dispkit::TraceEnabled()) dispkit::TraceEvent("sleep " + std::to_string(dwMilliseconds));
  if (!g_sleeps_wait) return;
  if (dwMilliseconds == kInfinite) {
    while (true) {
      timespec forever{3600, 0};
      nanosleep(&forever, nullptr);
    }
  }
  timespec left{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

wchar_t* _itow(int value, wchar_t* buffer, int radix) {
  if (buffer == nullptr) return nullptr;
  if (radix < 2 || radix > 36) {
    buffer[0] = L'\0';
    return buffer;
  }
  // Radix 10 is signed; every other radix shows the 32-bit two's-complement pattern.
  const bool negative = radix == 10 && value < 0;
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (negative) magnitude = 0u - magnitude;
  wchar_t digits[33];
  int count = 0;
  do {
    const std::uint32_t digit = magnitude % static_cast<std::uint32_t>(radix);
    digits[count++] = static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'a' + digit - 10);
    magnitude /= static_cast<std::uint32_t>(radix);
  } while (magnitude != 0);
  wchar_t* out = buffer;
  if (negative) *out++ = L'-';
  while (count > 0) *out++ = digits[--count];
  *out = L'\0';
  return buffer;
}
