// The hardware backend: the programs on the machine's own display controller, SMBus host and PCI bus.
// SPDX-License-Identifier: MIT
//
// Ports go to the processor's I/O instructions (or /dev/port); PCI configuration space and
// the devices' memory come from sysfs, never from raw configuration cycles or /dev/mem.
// Chosen only by name; it refuses a machine without the display controller the programs
// look for and asks before the first write.
#pragma once

#include "platform/backend.h"

namespace dispkit::hardware {

// DISPKIT_SYSFS_ROOT (default /sys) and DISPKIT_PORT_DEVICE (when set, the only way to the
// ports: tests point it at a regular file) are read at set-up.
extern const PortBackend kHardwareBackend;

}  // namespace dispkit::hardware
