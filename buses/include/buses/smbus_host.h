// SMBus host controller transactions: byte data and block, by port at the host's base.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ce.h"

// The host controller's I/O base: kSmbusDefaultBase on the board; the register tuner lets the engineer change it.
extern USHORT SmbusBase;

void SmbusWaitIdle();
BYTE SmbusReadByte(BYTE address, BYTE command);
void SmbusWriteByte(BYTE address, BYTE command, BYTE value);
void SmbusBlockWrite(BYTE address, const BYTE* bytes, BYTE count);
void SmbusBlockRead(BYTE address, BYTE* buffer, BYTE count);
