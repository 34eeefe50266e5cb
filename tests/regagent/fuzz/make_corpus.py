#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: valid conversations with the agent, one file each."""
# SPDX-License-Identifier: MIT
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
os.makedirs(out, exist_ok=True)

FAMILY0, FAMILY1 = 0x7C301023, 0x0B421F3A
BRIDGE = 0x12341FC3


def word(value):
    return struct.pack("<I", value)


def request(address_word, fields=(), size=44):
    data = bytearray(size)
    data[0:4] = word(address_word)
    for offset, raw in fields:
        data[offset:offset + len(raw)] = raw
    return bytes(data)


def load(req):
    return word(3) + req


def block(flags, identity):
    data = bytearray(260)
    data[0] = flags
    data[4:8] = word(identity)
    return word(6) + bytes(data)


conversations = {
    "identity-family0": (0, word(4) + word(7)),
    "identity-family1": (1, word(4) + word(7)),
    "cr-read": (1, load(request(3, [(4, b"\x01\x11")])) + word(1) + word(1) + word(7)),
    "cr-write-read": (0, load(request(7, [(4, b"\x01\x40\x5a")])) + word(2) + word(1) + word(7)),
    "sr-gr-write": (1, load(request(5, [(4, b"\x00\x30\x07")])) + word(2) + load(request(5, [(4, b"\x02\x06\x0e")])) + word(2)),
    "smbus-read": (1, load(request(3, [(4, b"\x03\x05")])) + word(1) + word(7)),
    "io-read-write": (0, load(request(7, [(4, b"\x04"), (8, b"\xd4\x03\x11")])) + word(1) + word(2)),
    "mmio-read": (1, load(request(0x20000003, [(4, b"\x0c"), (8, word(0x10))])) + word(1) + word(7)),
    "mmio-write": (0, load(request(0x20000005, [(4, b"\x03"), (8, word(0x1fffc)), (12, word(0xdeadbeef))])) + word(2)),
    "mmio-past-window": (1, load(request(0x20000003, [(4, b"\x04"), (8, word(0x7fffd))])) + word(1)),
    "pci-config": (1, block(1, BRIDGE) + word(5)
                   + load(request(0x60000003, [(4, word(BRIDGE)), (8, b"\x41")])) + word(1) + word(1)
                   + load(request(0x60000005, [(4, word(BRIDGE)), (8, b"\x43\xab")])) + word(2) + word(7)),
    "pci-graphics-family0": (0, block(2, FAMILY0) + word(5) + block(0, 0) + word(5)),
    "unknown-and-empty-spaces": (2, word(0) + word(8) + load(request(0x40000003)) + word(1)
                                 + load(request(0x80000003)) + word(1) + word(4)),
    "partial-request": (0, word(3) + bytes(20)),
}

for name, (options, body) in conversations.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([options]) + body)
