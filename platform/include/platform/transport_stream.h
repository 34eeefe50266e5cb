// The agent's stream object as the transport library hands it out, and the library's one export.
// SPDX-License-Identifier: MIT
//
// The agent uses the object only through its table of virtual operations, in this slot
// order: destructor, Close, Send, Receive. Statuses are signed 32-bit: Send and Receive
// return 0 on success and a negative value on failure; Receive returns a positive value
// when the peer ended the stream cleanly before any byte of the requested ones arrived.
#pragma once

#include "platform/ce.h"

class TransportStream {
 public:
  virtual ~TransportStream() = default;
  virtual LONG Close() = 0;
  virtual LONG Send(const void* bytes, DWORD length) = 0;
  // `received` (may be null) gets the number of bytes placed in the buffer.
  virtual LONG Receive(void* buffer, DWORD length, DWORD* received) = 0;
};

// CreateStream(service, flags): flags must be 0. Null when no stream can be made; the
// library has then said why in one line on standard error.
using CreateStreamProc = TransportStream* (*)(GUID service, DWORD flags);
