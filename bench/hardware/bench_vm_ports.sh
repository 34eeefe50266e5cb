#!/usr/bin/env bash
# Boots the emulated PC of tests/vm for its benchmark rows, printed as the other benchmarks print.
# SPDX-License-Identifier: MIT
out=$(bash "@CMAKE_SOURCE_DIR@/tests/vm/vm.sh" "@CMAKE_BINARY_DIR@" bench) || { echo "$out" >&2; exit 1; }
echo "$out" | awk '
  /^vm-bench port-access/ {
    for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    printf "BM_VmPortAccessAgainstBareInb %s ns %s ns 1000000 bare_inb_ns=%s vs_bare_inb=%s\n", v["backend_ns"], v["backend_ns"], v["bare_ns"], v["ratio"]
  }
  /^vm-bench host-absent-traced-start/ {
    path = $2; sub(/.*\[/, "", path); sub(/\].*/, "", path); gsub("/", "", path); split($3, kv, "=")
    printf "BM_VmHostAbsentTracedStart/%s %s s %s s 1\n", path, kv[2], kv[2]
  }
  /^vm: bench: under/ { accel = $4 }
  END { if (accel != "") printf "BM_VmAccelerator/%s 0 s 0 s 1\n", accel }'
