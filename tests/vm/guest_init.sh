#!/bin/busybox sh
# The emulated PC's /init: runs the programs on the hardware backend, judges each case by a
# path of its own (the VGA's MMIO mirror, the kernel's i2c-dev, sysfs), then powers off.
# SPDX-License-Identifier: MIT
#
# Results on the serial console, one line a case: "vm-case NAME: ok ..." or
# "vm-case NAME: FAILED: why". Lines "vm-expect ..." are for the host, which checks them
# against the emulator's own trace of what reached its devices.

/bin/busybox mkdir -p /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/dispkit/bin:/bin:/sbin:/usr/bin:/usr/sbin HOME=/root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /dev/pts
mount -t devpts -o ptmxmode=0666 devpts /dev/pts
exec </dev/null >/dev/console 2>&1

arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^dispkit\.$1=//p"; }
machine=$(arg machine)
accel=$(arg accel)
if grep -q 'dispkit.probe' /proc/cmdline; then
  echo "vm-probe ok"
  poweroff -f
fi

ok() { echo "vm-case $1: ok${2:+ ($2)}"; }
failed() { echo "vm-case $1: FAILED: $2"; }
hex() { printf '%02x' "$1"; }
# The config bytes of a function from sysfs, as od prints them: one hexadecimal byte a word.
config_bytes() { od -An -v -tx1 -N "${2:-256}" "/sys/bus/pci/devices/$1/config" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
config_word() { od -An -v -tx2 -j "$2" -N 2 "/sys/bus/pci/devices/$1/config" | tr -d ' '; }
first_line() { grep -m 1 "$2" "$1"; }

echo "vm-machine $machine accel=$accel kernel=$(uname -r)"
ip link set lo up

# The functions there are, and the display device the emulator gave.
vga=""
for dir in /sys/bus/pci/devices/*; do
  class=$(cat "$dir/class")
  case "$class" in 0x03*) [ -z "$vga" ] && vga=$(basename "$dir") ;; esac
done
vga_vendor=$(config_word "$vga" 0)
vga_device=$(config_word "$vga" 2)
# The standard VGA mirrors its ports 0x3c0-0x3df at offset 0x400 of BAR 2.
mirror=""
if [ "$vga_vendor:$vga_device" = "1234:1111" ]; then
  mirror=$(sed -n 3p "/sys/bus/pci/devices/$vga/resource" | cut -d' ' -f1)
fi
smbus_function=""
case "$machine" in
  q35) smbus_function=0000:00:1f.3 ;;
  *) smbus_function=0000:00:01.3 ;;
esac

# mirror_read INDEX_PORT DATA_PORT INDEX: the register through the MMIO mirror (/dev/mem).
mirror_read() {
  devmem $((mirror + 0x400 + $1 - 0x3c0)) 8 "$3"
  devmem $((mirror + 0x400 + $2 - 0x3c0)) 8
}

# The SMBus host's base as the chipset holds it in configuration space.
smbus_base() {
  case "$machine" in
    q35) echo $(($(od -An -tu4 -j 32 -N 4 "/sys/bus/pci/devices/$smbus_function/config") & 0xffe0)) ;;
    *) echo $(($(od -An -tu4 -j 144 -N 4 "/sys/bus/pci/devices/$smbus_function/config") & 0xffc0)) ;;
  esac
}

# move_smbus [BASE]: moves the SMBus host to BASE (0x5000, where regagent's fixed base and
# zanrik's default look): PIIX4 keeps the base at 0x90, ICH9 in BAR 4 (0x20), bit 0 set for
# I/O space. A sysfs config write is the kernel's own configuration cycle.
move_smbus() {
  local base=$((${1:-0x5000})) register=144
  [ "$machine" = q35 ] && register=32
  printf "\\$(printf %o $((base & 0xff | 1)))\\$(printf %o $((base >> 8)))" |
    dd of="/sys/bus/pci/devices/$smbus_function/config" bs=1 seek=$register conv=notrunc 2>/dev/null
}

port_paths="instructions /dev/port"
# with_ports PATH COMMAND...: the command on the given port path of the hardware backend.
with_ports() {
  local path=$1
  shift
  if [ "$path" = instructions ]; then
    env -u DISPKIT_PORT_DEVICE "$@"
  else
    env DISPKIT_PORT_DEVICE=/dev/port "$@"
  fi
}

: >/tmp/none.txt

# The benchmark boot: the port access against a bare inb loop, and the traced start with the
# SMBus host absent (where the firmware left it) under both port paths.
if grep -q 'dispkit.bench' /proc/cmdline; then
  vm_port_loop
  for path in $port_paths; do
    start=$(cut -d' ' -f1 /proc/uptime)
    with_ports "$path" zanrik --backend hardware --force --yes --trace /tmp/bench.trace --script /tmp/none.txt \
      >/dev/null 2>&1
    end=$(cut -d' ' -f1 /proc/uptime)
    rm -f /tmp/bench.trace
    echo "vm-bench host-absent-traced-start[$path] seconds=$(awk "BEGIN { print $end - $start }")"
  done
  echo "vm-done"
  poweroff -f
fi

# --- The interlocks -------------------------------------------------------------------------
# No known controller: the refusal names what sysfs (read here with od) says is there.
zanrik --backend hardware --script /tmp/none.txt >/tmp/out 2>/tmp/err
status=$?
found="found: ${vga#0000:} $vga_vendor:$vga_device"
if [ $status -eq 2 ] && [ "$(wc -l </tmp/err)" = 1 ] && grep -q "^zanrik: no known display controller on this machine (looked for .*; $found); --force to go on$" /tmp/err; then
  ok interlock-no-controller "$vga_vendor:$vga_device"
else
  failed interlock-no-controller "exit $status, said '$(head -n 1 /tmp/err)', wanted one line naming '$found'"
fi

# The script on standard input: no question can be asked, so the first write stops it, and
# the trace holds no write and ends with the line naming the one that was not carried out.
echo dump | zanrik --backend hardware --force --trace /tmp/stdin.trace --script - >/tmp/out 2>/tmp/err
status=$?
want="zanrik: will not write to the hardware without --yes: standard input is the script, so the question before the first write cannot be asked"
writes=$(grep -c '^out' /tmp/stdin.trace)
if [ $status -eq 2 ] && grep -qxF "$want" /tmp/err && [ "$writes" = 0 ] &&
  tail -n 1 /tmp/stdin.trace | grep -q '^stopped before out8 [0-9a-f]* [0-9a-f]*: no --yes$'; then
  ok interlock-script-on-stdin
else
  failed interlock-script-on-stdin "exit $status, $writes writes in the trace, said '$(head -n 1 /tmp/err)'"
fi

# --- The SMBus host where the firmware left it: nothing answers at 0x5000 --------------------
firmware_base=$(smbus_base)
echo "vm-note the firmware put the SMBus host at $(printf 0x%x "$firmware_base")"
for path in $port_paths; do
  rm -f /tmp/absent.err
  with_ports "$path" zanrik --backend hardware --force --yes --script /tmp/none.txt >/dev/null 2>/tmp/absent.err &
  pid=$!
  waited=0
  # The line comes with the first wait that runs out (or, from the wait watch, after a second
  # of polling, whichever is first); the bound is for a slow emulator.
  while [ $waited -lt 120 ] && ! grep -q 'SMBus host at 0x5000' /tmp/absent.err; do
    sleep 1
    waited=$((waited + 1))
  done
  sleep 2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  want="zanrik: SMBus host at 0x5000 stayed busy (status 0xff after 65535 reads); the bytes shown are not from device 0x21"
  if [ "$(grep -c 'SMBus host at 0x5000' /tmp/absent.err)" = 1 ] && grep -qxF "$want" /tmp/absent.err; then
    ok "host-absent-start[$path]" "the line after ${waited} s"
  else
    failed "host-absent-start[$path]" "no single feedback line within 120 s: '$(head -n 1 /tmp/absent.err)'"
  fi
done

move_smbus
if [ "$(smbus_base)" != $((0x5000)) ]; then
  failed smbus-move "the base reads $(printf 0x%x "$(smbus_base)") after the move"
else
  ok smbus-move "$(printf 0x%x "$firmware_base") -> 0x5000"
fi
# The kernel's driver for the host judges the SMBus reads. PIIX4's reads the base from 0x90
# when it loads. ICH9's takes BAR 4 from the kernel's resources, which a config write leaves
# at the firmware's base: there the emulator's trace of the device is the judge instead.
i2c_bus=""
if [ "$machine" = q35 ]; then
  echo "vm-note the kernel's i2c-i801 would drive BAR 4 where the firmware put it; the emulator's trace judges the SMBus reads"
else
  insmod /modules/i2c-piix4.ko
  insmod /modules/i2c-dev.ko
  sleep 1
  for dir in /sys/class/i2c-dev/i2c-*; do
    grep -q 'SMBus' "$dir/name" 2>/dev/null && i2c_bus=${dir##*/i2c-}
  done
fi
# i2c_get ADDRESS COMMAND: the byte through the kernel's i2c-dev.
i2c_get() { i2cget -y "$i2c_bus" "$1" "$2" b 2>/dev/null; }
if [ -n "$i2c_bus" ] && ! i2c_get 0x21 0 >/dev/null; then
  i2c_bus=""
fi
# Where the kernel's driver will not take the host, the emulator's trace judges the SMBus reads.
[ -n "$i2c_bus" ] || [ "$machine" = q35 ] || echo "vm-note no i2c-dev bus for the SMBus host: $(dmesg | grep -i smbus | tail -n 1 | sed 's/^\[[^]]*\] //')"
# i2c_read ADDRESS COMMAND: the byte through the kernel's i2c-dev, or "trace" to leave it to the host.
i2c_read() {
  if [ -n "$i2c_bus" ]; then i2c_get "$1" "$2"; else echo trace; fi
}

# The question on a real pseudo-terminal: "n" stops before anything is written, "y" goes on.
question="Continue? [y/N]"
vm_pty_answer n "$question" /dispkit/bin/zanrik --backend hardware --force --trace /tmp/pty-n.trace \
  --script /tmp/none.txt >/tmp/out 2>&1
status=$?
if [ $status -eq 2 ] && grep -q "zanrik: not confirmed; nothing was written" /tmp/out &&
  [ "$(grep -c '^out' /tmp/pty-n.trace)" = 0 ] &&
  tail -n 1 /tmp/pty-n.trace | grep -q '^stopped before out8 [0-9a-f]* [0-9a-f]*: not confirmed$'; then
  ok question-answered-n
else
  failed question-answered-n "exit $status: $(tr '\r\n' '  ' </tmp/out | cut -c1-200)"
fi
vm_pty_answer y "$question" /dispkit/bin/zanrik --backend hardware --force --script /tmp/none.txt >/tmp/out 2>&1
status=$?
if [ $status -eq 0 ] && grep -qF "$question" /tmp/out; then
  ok question-answered-y
else
  failed question-answered-y "exit $status: $(tr '\r\n' '  ' </tmp/out | cut -c1-200)"
fi

# --- zanrik's start: every register of the three banks and the SMBus device ------------------
# The trace holds what zanrik read; each value must be what the independent path reads now.
bank_pairs() {
  awk '$1 == "out8" && ($2 == "3c4" || $2 == "3d4" || $2 == "3ce") { index_of[$2] = $3 }
       $1 == "in8" && $2 == "3c5" { print "sr", index_of["3c4"], $3 }
       $1 == "in8" && $2 == "3d5" { print "cr", index_of["3d4"], $3 }
       $1 == "in8" && $2 == "3cf" { print "gr", index_of["3ce"], $3 }
       $1 == "out8" && $2 == "5003" { command = $3 }
       $1 == "in8" && $2 == "5005" { print "sm", command, $3 }' "$1"
}
for path in $port_paths; do
  rm -f /tmp/start.trace
  with_ports "$path" zanrik --backend hardware --force --yes --trace /tmp/start.trace --script /tmp/none.txt \
    >/dev/null 2>/tmp/err
  status=$?
  head -n 1 /tmp/start.trace | grep -q "ports=$path" || failed "start[$path]" "the trace says '$(head -n 1 /tmp/start.trace)'"
  bank_pairs /tmp/start.trace >/tmp/pairs
  for bank in sr cr gr sm; do
    eval "count_$bank=0 differ_$bank=''"
  done
  while read -r bank index value; do
    eval "count_$bank=\$((count_$bank + 1))"
    case $bank in
      sr) [ -n "$mirror" ] && other=$(mirror_read 0x3c4 0x3c5 0x$index) ;;
      cr) [ -n "$mirror" ] && other=$(mirror_read 0x3d4 0x3d5 0x$index) ;;
      gr) [ -n "$mirror" ] && other=$(mirror_read 0x3ce 0x3cf 0x$index) ;;
      sm) other=$(i2c_read 0x21 0x$index) ;;
    esac
    [ "$bank" != sm ] && [ -z "$mirror" ] && continue
    [ "$bank" = sm ] && [ "$other" = trace ] && continue
    [ $((other)) -eq $((0x$value)) ] || eval "differ_$bank=\"\$differ_$bank $index:$value/\$other\""
  done </tmp/pairs
  for bank in sr cr gr sm; do
    eval "count=\$count_$bank differ=\$differ_$bank"
    judge="the VGA's MMIO mirror"
    [ $bank = sm ] && judge="i2c-dev"
    [ $bank != sm ] && [ -z "$mirror" ] && judge=""
    [ $bank = sm ] && [ -z "$i2c_bus" ] && judge=""
    if [ $status -ne 0 ]; then
      failed "$bank-bank[$path]" "zanrik exited $status: $(head -n 1 /tmp/err)"
    elif [ "$count" != 256 ]; then
      failed "$bank-bank[$path]" "$count registers in the trace, not 256"
    elif [ -z "$judge" ]; then
      ok "$bank-bank[$path]" "256 read; judged by the emulator's trace on the host"
    elif [ -n "$differ" ]; then
      failed "$bank-bank[$path]" "zanrik/$judge differ at$(echo "$differ" | cut -c1-200)"
    else
      ok "$bank-bank[$path]" "256 registers as $judge reads them"
    fi
  done
  cp /tmp/pairs "/tmp/pairs.${path##*/}"
done
# Without a mirror the emulator's trace judges the banks: the host checks every read.
[ -z "$mirror" ] && grep -v '^sm' /tmp/pairs.instructions | sed 's/^/vm-read /'
[ -z "$i2c_bus" ] && grep '^sm' /tmp/pairs.instructions | sed 's/^sm/vm-read i2c-21/'
# The standard VGA's mode 3 as the firmware set it, in the values zanrik read.
if [ -n "$mirror" ]; then
  mode3="sr 1 0 sr 2 3 sr 3 0 sr 4 2 gr 0 0 gr 1 0 gr 2 0 gr 3 0 gr 4 0 gr 5 10 gr 6 e gr 7 f gr 8 ff
         cr 0 5f cr 1 4f cr 2 50 cr 3 82 cr 4 55 cr 5 81 cr 6 bf cr 7 1f cr 8 0 cr 9 4f
         cr 10 9c cr 12 8f cr 13 28 cr 14 1f cr 15 96 cr 16 b9 cr 17 a3 cr 18 ff"
  wrong=""
  set -- $mode3
  while [ $# -ge 3 ]; do
    got=$(awk -v b="$1" -v i="$2" '$1 == b && $2 == i { print $3; exit }' /tmp/pairs.instructions)
    [ "$got" = "$3" ] || wrong="$wrong $1$2=${got:-none}(not $3)"
    shift 3
  done
  [ -z "$wrong" ] && ok vga-mode-3 "SR, CR and GR hold the firmware's mode 3" || failed vga-mode-3 "$wrong"
  # The standard VGA decodes 3 bits of the SR index and 4 of the GR index.
  fold=$(awk 'function h(s,  n, i) { for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
      $1 == "sr" { sr[h($2)] = $3 } $1 == "gr" { gr[h($2)] = $3 }
      END { for (i = 0; i < 256; i++) if (sr[i] != sr[i % 8] || gr[i] != gr[i % 16]) n++; print n + 0 }' \
    /tmp/pairs.instructions)
  [ "$fold" = 0 ] && ok vga-index-bits "SR repeats every 8 registers, GR every 16" ||
    failed vga-index-bits "$fold registers do not repeat"
fi

# --- regagent with regdesk over loopback -----------------------------------------------------
# Every PCI function's 256 bytes as the agent reads them, against od of its sysfs config file.
desk_commands=/tmp/desk.txt
{
  echo "read sr 2"
  echo "read cr 0x13"
  echo "read gr 6"
  echo "read smbus 0x12"
  echo "read io 0x3cc"
  for dir in /sys/bus/pci/devices/*; do
    echo "pci dump 0x$(config_word "${dir##*/}" 2)$(config_word "${dir##*/}" 0)"
  done
} >$desk_commands
for path in $port_paths; do
  rm -f /tmp/desk.out /tmp/desk.err
  # The desk's wait is bounded, so an agent that cannot start fails the case instead of the boot.
  CETLSTUB_TIMEOUT=60 regdesk --wait 300 -f $desk_commands >/tmp/desk.out 2>/tmp/desk.err &
  desk=$!
  sleep 1
  # The guest has no host name ("(none)", no board name): the agent is named.
  CETLSTUB_TIMEOUT=60 with_ports "$path" timeout 300 regagent --name vm-board --backend hardware --force --yes \
    >/tmp/agent.out 2>/tmp/agent.err
  agent=$?
  wait $desk
  desk_status=$?
  if [ $desk_status -ne 0 ] || [ $agent -ne 0 ]; then
    failed "regagent[$path]" "regdesk exited $desk_status ($(grep -v 'waiting for\|connected from\|created key' /tmp/desk.err | head -n 1)), regagent $agent ($(head -n 1 /tmp/agent.err))"
    continue
  fi
  set -- $(head -n 5 /tmp/desk.out)
  want_sr=""
  if [ -n "$mirror" ]; then
    want="$(mirror_read 0x3c4 0x3c5 2) $(mirror_read 0x3d4 0x3d5 0x13) $(mirror_read 0x3ce 0x3cf 6)"
    [ "$(printf '0x%02x 0x%02x 0x%02x' $want)" = "$1 $2 $3" ] || want_sr="banks $1 $2 $3, the mirror $want"
    misc=$(devmem $((mirror + 0x40c)) 8)
    [ $(($5)) -eq $((misc)) ] || want_sr="$want_sr io 0x3cc $5, the mirror $misc"
  elif [ "$path" = instructions ]; then
    printf 'vm-read sr 2 %x\nvm-read cr 13 %x\nvm-read gr 6 %x\n' "$1" "$2" "$3"
  fi
  smbus=$(i2c_read 0x20 0x12)
  if [ "$smbus" = trace ]; then
    echo "vm-read i2c-20 12 $(printf %x $(($4)))"
  else
    [ $(($4)) -eq $((smbus)) ] || want_sr="$want_sr smbus 0x12 $4, i2c-dev $smbus"
  fi
  # The dumps, in the order asked, each after its heading line: 16 rows "00: xx xx ...".
  awk 'NR > 5 && /^[0-9a-f]0: / { sub(/^[0-9a-f]0: /, ""); printf "%s ", $0 } NR > 5 && /^$/ { print "" }' \
    /tmp/desk.out | sed 's/ $//' >/tmp/desk.dumps
  functions=0
  wrong_pci=""
  for dir in /sys/bus/pci/devices/*; do
    functions=$((functions + 1))
    got=$(sed -n "${functions}p" /tmp/desk.dumps)
    [ "$got" = "$(config_bytes "${dir##*/}")" ] || wrong_pci="$wrong_pci ${dir##*/}"
  done
  if [ -n "$want_sr" ] || [ -n "$wrong_pci" ]; then
    failed "regagent[$path]" "$want_sr${wrong_pci:+ config differs from sysfs:$wrong_pci}"
  else
    ok "regagent[$path]" "banks, SMBus, I/O and $functions functions' 256 bytes as od reads sysfs"
  fi
done

# --- A bit click and the block test, for the emulator's trace --------------------------------
# GR08 (bit mask) bit 0 off and on again: the host looks for the two writes in the trace.
printf 'select 1016 3\nselect 1018 8\nclick 1007\nclick 1007\n' >/tmp/click.txt
zanrik --backend hardware --force --yes --script /tmp/click.txt >/dev/null 2>/tmp/err &&
  echo "vm-expect bit-click io 3cf=fe@8 3cf=ff@8" || failed bit-click "zanrik exited $?: $(head -n 1 /tmp/err)"
printf 'click 1023\n' | zanrik --backend hardware --force --yes --script - >/dev/null 2>/tmp/err
status=$?
lines=$(grep -c 'Zanrik: byGetData' /tmp/err)
if [ $status -eq 0 ] && [ "$lines" = 4 ]; then
  # PIIX4 sends the block as the host holds it: the command left at +3 (0xff), the count, the
  # bytes. ICH9 moves a block byte by byte with a handshake zanrik does not make: none goes out.
  if [ "$machine" = q35 ]; then
    echo "vm-expect block-test silent 60"
  else
    echo "vm-expect block-test i2c 60 ff 04 12 34 56 78"
  fi
  echo "vm-note block test shows $(grep 'byGetData' /tmp/err | sed 's/.*=//' | tr '\n' ' ')"
else
  failed block-test "exit $status, $lines debug lines: $(head -n 1 /tmp/err)"
fi

# --- The other programs, bounded, with their lines ------------------------------------------
# serial_bus_writes TRACE: the first 200 writes to CR A0 (the serial bus lines), as the host's
# tokens; the emulator must have seen them in that order.
serial_bus_writes() {
  awk '$1 == "out8" && $2 == "3d4" { i = $3 } $1 == "out8" && $2 == "3d5" && i == "a0" && n++ < 200 { printf " 3d5=%s@a0", $3 }' "$1"
}
for path in $port_paths; do
  for program in tvpicture qe4470v3; do
    rm -f /tmp/serial.trace
    with_ports "$path" timeout 120 $program --backend hardware --force --yes --trace /tmp/serial.trace \
      --script /tmp/none.txt >/tmp/out 2>/tmp/err
    status=$?
    if [ $status -ne 0 ]; then
      failed "$program[$path]" "exit $status: $(head -n 1 /tmp/err)"
      continue
    fi
    said=$(grep -v '^created' /tmp/err | head -n 1)
    ok "$program[$path]" "$(grep -c '^out8 3d5' /tmp/serial.trace) CR writes; ${said:-nothing on stderr}"
    writes=$(serial_bus_writes /tmp/serial.trace)
    [ "$path" = instructions ] && [ -n "$writes" ] && echo "vm-expect $program-serial-bus io$writes"
    # The emulated VGAs have no serial bus: CR A0 is plain storage that reads 0, both lines
    # low, a bus held busy. What the program read there, the emulator must have answered.
    [ "$path" = instructions ] && bank_pairs /tmp/serial.trace | awk '$1 == "cr" && $2 == "a0" && n++ < 50' |
      sed 's/^/vm-read /'
  done
  with_ports "$path" timeout 120 escprobe --backend hardware --force --yes >/tmp/out 2>/tmp/err
  status=$?
  if [ $status -eq 1 ] && grep -q 'Linux has no display-driver escape' /tmp/err; then
    ok "escprobe[$path]" "$(head -n 1 /tmp/err)"
  else
    failed "escprobe[$path]" "exit $status: $(head -n 1 /tmp/err)"
  fi
done

echo "vm-done"
poweroff -f
