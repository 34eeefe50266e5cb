// The time of day as the kit's change lines stamp it: vboard watch and the register view.
// SPDX-License-Identifier: MIT
#pragma once

#include <time.h>

#include <cstdio>
#include <string>

namespace dispkit {

// "20:15:03.250": local time to the millisecond.
inline std::string LocalTimeText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1000000);
  return text;
}

}  // namespace dispkit
