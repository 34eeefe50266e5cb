// SMBus host controller transactions: byte data and block, by port at the host's base.
// SPDX-License-Identifier: MIT
//
// The sequences never look at the error bits and always run to the end. What the status of a
// transaction's last wait showed is said once a run on standard error (platform/said_once.h):
// a device error once per device, a host whose busy bit never cleared once per host. A block
// write leaves that to the block read that reads it back.
#pragma once

#include "platform/ce.h"

// The host controller's I/O base: kSmbusDefaultBase on the board; the register tuner lets the engineer change it.
extern USHORT SmbusBase;

void SmbusWaitIdle();
BYTE SmbusReadByte(BYTE address, BYTE command);
void SmbusWriteByte(BYTE address, BYTE command, BYTE value);
void SmbusBlockWrite(BYTE address, const BYTE* bytes, BYTE count);
void SmbusBlockRead(BYTE address, BYTE* buffer, BYTE count);
