#!/usr/bin/env bash
# Judges the guest's "vm-expect" and "vm-read" lines by the emulator's own trace of its devices.
# SPDX-License-Identifier: MIT
#
# vm-expect NAME io TOKEN...   writes, in this order among all the VGA port writes; a data port
#                              write is "PORT=VALUE@INDEX", the index its index port held
# vm-expect NAME i2c ADDR B... bytes sent to the 7-bit address ADDR, one after another
# vm-read BANK INDEX VALUE     a register a program read: the VGA must have answered it so
# Prints one "vm-case" line for each expectation, and one for the reads.
run=$1
trace=$run/qemu.trace
console=$run/console.log

# The VGA's port writes and reads as tokens: index port writes "3c4=5", data port accesses
# "w 3c5=3@5" and "r 3c5=3@5" (hexadecimal without zeros in front).
tokens() {
  awk '/^vga_(std|cirrus)_(write|read)_io/ {
      split($0, f, /addr 0x|, val 0x/); port = f[2]; sub(/^0+/, "", port); value = f[3]; sub(/^0+/, "", value)
      if (value == "") value = "0"
      rw = ($1 ~ /write/) ? "w" : "r"
      if (port == "3c4" || port == "3d4" || port == "3ce") { if (rw == "w") index_of[port] = value; next }
      if (port == "3c5") i = index_of["3c4"]; else if (port == "3d5") i = index_of["3d4"]; else if (port == "3cf") i = index_of["3ce"]; else next
      print rw, port "=" value "@" i
    }
    # SMBus byte-data reads as the device saw them: the command sent, then the byte it gave.
    /^i2c_(send|recv)/ {
      a = $0; sub(/.*addr:0x/, "", a); sub(/\).*/, "", a); d = $0; sub(/.*data:0x/, "", d); sub(/^0+/, "", d)
      if (d == "") d = "0"
      if ($1 == "i2c_send") command[a] = d; else print "r", "i2c-" a "=" d "@" command[a]
    }' "$trace"
}

tr -d '\r' <"$console" | grep '^vm-expect ' | while read -r _ name kind rest; do
  case "$kind" in
    io)
      # shellcheck disable=SC2086
      if tokens | awk -v want="$rest" 'BEGIN { n = split(want, w, " "); k = 1 }
          $1 == "w" && k <= n && $2 == w[k] { k++ } END { exit k <= n }'; then
        echo "vm-case $name: ok (the emulator saw the writes ${rest:0:60}$([ ${#rest} -gt 60 ] && echo ...))"
      else
        echo "vm-case $name: FAILED: the emulator's trace lacks the writes ${rest:0:60}... in that order"
      fi
      ;;
    silent)
      if grep -q "^i2c_send send(addr:0x$rest)" "$trace"; then
        echo "vm-case $name: FAILED: device 0x$rest received bytes: $(grep -c "addr:0x$rest)" "$trace") events"
      else
        echo "vm-case $name: ok (nothing reached device 0x$rest, as the emulated host moves blocks byte by byte)"
      fi
      ;;
    i2c)
      set -- $rest
      address=$1
      shift
      want="$*"
      seen=$(awk -v a="0x$address" '/^i2c_send/ && index($0, "addr:" a ")") { sub(/.*data:0x/, ""); printf "%s ", $0 }' "$trace")
      if [[ " $seen" == *" $want "* ]]; then
        echo "vm-case $name: ok (the emulator's device 0x$address received $want)"
      else
        echo "vm-case $name: FAILED: device 0x$address received '${seen:0:120}', not '$want'"
      fi
      ;;
  esac
done

# Registers read where no mirror could judge them: each must be an answer the VGA gave.
if tr -d '\r' <"$console" | grep -q '^vm-read '; then
  missing=$(tokens | awk '$1 == "r" { seen[$2] = 1 } END { for (t in seen) print "seen", t }' |
    cat - <(tr -d '\r' <"$console" | awk '/^vm-read / {
        port = ($2 == "sr") ? "3c5" : ($2 == "cr") ? "3d5" : ($2 == "gr") ? "3cf" : $2
        i = $3; sub(/^0+/, "", i); if (i == "") i = "0"; v = $4; sub(/^0+/, "", v); if (v == "") v = "0"
        print "want", port "=" v "@" i, $2 }') |
    awk '$1 == "seen" { seen[$2] = 1; next } !($2 in seen) { print $3 ":" $2 }' | head -n 5)
  count=$(tr -d '\r' <"$console" | grep -c '^vm-read ')
  if [ -z "$missing" ]; then
    echo "vm-case reads-by-emulator: ok ($count reads, each answered so in the emulator's trace)"
  else
    echo "vm-case reads-by-emulator: FAILED: reads the emulator did not answer so: $(echo $missing)"
  fi
fi
