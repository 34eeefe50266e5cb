#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets' corpora (tests/fuzz/*/corpus), one file each.

Seeds whose input is read by FuzzedDataProvider (channel, board_image) beyond their option
bytes are taken from short runs instead (files named by their SHA-1, as libFuzzer names them).
"""
# SPDX-License-Identifier: MIT
import os
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))


def corpus(target):
    folder = os.path.join(here, target, "corpus")
    os.makedirs(folder, exist_ok=True)
    return folder


def write(target, name, data):
    folder = corpus(target)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# ---- channel: option byte (bit 0 desk under test, bit 1 raw peer bytes), then the peer ----
SERVICE = bytes(range(0x10, 0x20))  # the target's fixed service identifier
write("channel", "relay-agent-handshake", b"\x00")
write("channel", "relay-desk-handshake", b"\x01")
write("channel", "raw-agent-nothing", b"\x02")
write("channel", "raw-desk-nothing", b"\x03")
write("channel", "raw-desk-agent-hello", b"\x03" + b"DKT2" + SERVICE + bytes(32) + bytes(24) + b"\x06board1")
write("channel", "raw-desk-other-service", b"\x03" + b"DKT2" + bytes(16) + bytes(32) + bytes(24) + b"\x00")
write("channel", "raw-agent-desk-hello", b"\x02" + b"DKT2" + SERVICE + bytes(32) + bytes(24) + bytes(32) + bytes(32))
write("channel", "raw-agent-unknown-board", b"\x02" + b"DKTU")
write("channel", "raw-agent-not-dispkit", b"\x02" + b"HTTP/1.1 400 Bad Request\r\n\r\n")

# ---- board_image: read from its end first (FuzzedDataProvider): the profile bit, damage flags ----
write("board_image", "family0-untouched", b"")
write("board_image", "family1-untouched", b"\x01")

# ---- registry: option byte (the edit made after a parse), then the file ----
DEFAULT = ("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"DisplayDevice\"=dword:00000002\n"
           "\"StartupDisplayMode\"=dword:00000000\n\"TVSignalMode\"=dword:00000000\n\"Window1Width\"=dword:00000140\n"
           "\"Window1Height\"=dword:000000f0\n\"Window1Left\"=dword:00000064\n\"Window1Top\"=dword:00000032\n"
           "\"TVConfig\"=hex:00,00,7f,00,00,03,00,00,7f,00,00,03,00,00,7f,00,00,03,00,00,7f,\\\n  00,00,03\n")
write("registry", "default", b"\x00" + DEFAULT.encode())
write("registry", "default-crlf", b"\x15" + DEFAULT.replace("\n", "\r\n").encode())
write("registry", "bom-no-last-newline", b"\x26" + b"\xef\xbb\xbf" + DEFAULT.rstrip("\n").encode())
write("registry", "kinds-and-comments", b"\x3b" + (
    "\nREGEDIT4\n; an engineer's note\n[HKEY_CURRENT_USER\\Software\\Other]\n@=\"default \\\"value\\\"\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n  \"Name\" = \"a \\\\ b\"\n\"Multi\"=hex(7):41,00,00,00\n"
    "\"Expand\"=HEX(2):25,00\n\"Big\"=DWORD:FFFFFFFF\n\"Empty\"=hex:\n\"Wrapped\"=hex:01,02,\\\n"
    "  03,04,\\\n  05\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"DisplayDevice\"=dword:1\n").encode())
write("registry", "refused-deletion", b"\x00" + b"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\Drivers]\n\"A\"=-\n")

# ---- pci_dump: lspci text ----
shutil.copy(os.path.join(top, "tests", "board", "data", "real_board.lspci"),
            os.path.join(corpus("pci_dump"), "real-board"))
write("pci_dump", "lspci-x-short",
      "00:00.0 Host bridge: Device 1fc3:0100 (rev 01)\n"
      "00: c3 1f 00 01 07 00 00 02 01 00 00 06 00 00 00 00\n"
      "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
      "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
      "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n")
lines = ["0000:00:02.0 VGA compatible controller: Device 1f3a:0b42"]
lines += ["%03x: " % off + " ".join("%02x" % ((off + i) & 0xFF) for i in range(16)) for off in range(0, 4096, 16)]
write("pci_dump", "lspci-xxxx-domain-crlf", "\r\n".join(lines) + "\r\n")
# vboard's own dumps of both profiles, when a built vboard is named: make_corpus.py build/bin/vboard
if len(sys.argv) > 1:
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as board:
        for profile in ("family0", "family1"):
            subprocess.run([sys.argv[1], "--board", board, "init", "--force", "--profile", profile], check=True,
                           stdout=subprocess.DEVNULL)
            dump = subprocess.run([sys.argv[1], "--board", board, "pci", "dump"], check=True, capture_output=True)
            write("pci_dump", "vboard-" + profile, dump.stdout)

# ---- rc: the programs' own resource scripts, and the preprocessor's corners ----
for script in ("zanrik/zanrik.rc", "tvpicture/tvpicture.rc", "qe4470v3/qe4470v3.rc",
               "tests/platform/dialog_data/dialog_test.rc"):
    shutil.copy(os.path.join(top, script), os.path.join(corpus("rc"), os.path.basename(script)))
write("rc", "preprocessor",
      "#pragma once\n#ifndef IDD_MAIN\n#define IDD_MAIN 101\n#endif\n#if 0\nbroken\n#elif 1\n#define IDC_OK 1\n#else\n#endif\n"
      "#undef IDC_OK\n#define IDC_OK 2\nIDD_MAIN DIALOGEX 0, 0, 160, 80\nSTYLE DS_MODALFRAME | WS_POPUP | NOT WS_VISIBLE\n"
      "EXSTYLE 0\nCAPTION \"Caf\xc3\xa9 \"\"quoted\"\"\"\nFONT 8, \"MS Shell Dlg\"\nBEGIN\n"
      "  LTEXT \"Text\", -1, 4, 4, 100, 8\n  DEFPUSHBUTTON \"OK\", IDC_OK, 4, 60, 50, 14\n"
      "  CONTROL \"Check\", 3, \"Button\", BS_AUTOCHECKBOX | (WS_TABSTOP), 4, 20, 80, 10\n"
      "  EDITTEXT 4, 4, 34, 80, 12, ES_AUTOHSCROLL\n  COMBOBOX 5, 4, 48, 80, 40, CBS_DROPDOWNLIST\nEND\n")
write("rc", "includes-itself", "#include \"resource.h\"\n1 DIALOG 0, 0, 10, 10\n{\n}\n")
