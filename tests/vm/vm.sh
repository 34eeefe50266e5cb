#!/usr/bin/env bash
# Boots an emulated PC with a Debian kernel and runs the programs' hardware cases in it.
# SPDX-License-Identifier: MIT
#
# usage: vm.sh BUILD_DIR MACHINE     MACHINE: pc-std | pc-cirrus | q35
#
# Exit 0 when every case of the machine passed, 1 when one failed (one line each), 77 (a
# CTest skip) with one line when the emulator, busybox or the kernel cannot be had here.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: vm.sh BUILD_DIR MACHINE}
machine=${2:?usage: vm.sh BUILD_DIR MACHINE}
cache=$build/vm
mkdir -p "$cache"

skip() {
  echo "vm: skipped: $*"
  exit 77
}
fail() {
  echo "vm: $machine: $*"
  exit 1
}

case "$machine" in
  pc-std) qemu_machine=(-machine pc -vga std) ;;
  pc-cirrus) qemu_machine=(-machine pc -vga cirrus) ;;
  q35) qemu_machine=(-machine q35 -vga std) ;;
  bench) qemu_machine=(-machine pc -vga std) ;;
  *) fail "no such machine (pc-std, pc-cirrus, q35, bench)" ;;
esac

qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 is missing (Debian package qemu-system-x86; ./kit test installs it)"
busybox=/bin/busybox
[ -x "$busybox" ] && "$busybox" --list 2>/dev/null | grep -qx i2cget ||
  skip "busybox with i2c-tools is missing (Debian package busybox-static; ./kit test installs it)"
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' || ldd "$busybox" 2>&1 | grep -q 'not a dynamic' ||
  skip "$busybox is not statically linked (Debian package busybox-static)"
for tool in cpio gzip dpkg-deb apt-get flock; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

# Everything below is shared by the machines that boot side by side: made once, under a lock.
exec 9>"$cache/lock"

# The kernel of Debian's linux-image-amd64, unpacked here and never installed on this machine.
prepare_kernel() {
  local package dir=$cache/kernel
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
  [ -n "$package" ] || { echo "linux-image-amd64 names no kernel package (apt-get update?)"; return 1; }
  if [ -f "$dir/$package/vmlinuz" ]; then
    echo "$dir/$package"
    return 0
  fi
  local work
  work=$(mktemp -d "$cache/kernel-download.XXXXXX")
  if ! (cd "$work" && apt-get download -q "$package" >download.log 2>&1); then
    echo "apt-get download $package failed: $(tail -n 1 "$work/download.log")"
    rm -rf "$work"
    return 1
  fi
  if ! dpkg-deb -x "$work"/"$package"_*.deb "$work/x"; then
    echo "dpkg-deb could not unpack $package"
    rm -rf "$work"
    return 1
  fi
  mkdir -p "$dir/$package/modules"
  cp "$work"/x/boot/vmlinuz-* "$dir/$package/vmlinuz.part"
  local module
  for module in i2c-piix4 i2c-dev; do
    find "$work/x/lib/modules" -name "$module.ko*" -exec cp {} "$dir/$package/modules/" \;
  done
  mv "$dir/$package/vmlinuz.part" "$dir/$package/vmlinuz"
  rm -rf "$work"
  echo "$dir/$package"
}

# The initramfs: busybox, the programs with the libraries ldd names, the transport library,
# the kernel's i2c modules and the guest's case script.
prepare_initramfs() {
  local kernel=$1 root=$cache/root image=$cache/initramfs.gz
  local newest=$image
  [ -f "$image" ] || newest=""
  if [ -n "$newest" ] && [ -z "$(find "$build/bin" "$build/lib" "$here" "$kernel" -newer "$image" -type f 2>/dev/null |
    head -n 1)" ]; then
    return 0
  fi
  rm -rf "$root"
  mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,root,etc,modules,dispkit/bin,dispkit/lib,cases}
  cp "$busybox" "$root/bin/busybox"
  ln -s busybox "$root/bin/sh"
  local program
  local binaries=()
  # The programs from bin/, the test's helper from tests/, the benchmark's guest program from bench/.
  for program in bin/zanrik bin/tvpicture bin/regagent bin/qe4470v3 bin/escprobe bin/regdesk tests/vm_pty_answer \
    bench/vm_port_loop; do
    if [ ! -x "$build/$program" ]; then
      [ "$program" = bench/vm_port_loop ] && continue  # the benchmark's, absent from a build without them
      echo "$build/$program is not built"
      return 1
    fi
    cp "$build/$program" "$root/dispkit/bin/"
    binaries+=("$build/$program")
  done
  cp "$build/lib/libcetlstub.so" "$root/dispkit/lib/"
  # Debug information is most of the programs' size, and the guest unpacks it all on each boot.
  command -v strip >/dev/null && strip --strip-debug "$root"/dispkit/bin/* "$root"/dispkit/lib/*
  binaries+=("$build/lib/libcetlstub.so")
  local library
  for library in $(ldd "${binaries[@]}" 2>/dev/null | awk '/=> \// { print $3 } /^\s*\/lib/ { print $1 }' | sort -u); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
  # Debian's loader lives in /lib64 and /lib/x86_64-linux-gnu; merged /usr makes /lib a link.
  [ -e "$root/lib64/ld-linux-x86-64.so.2" ] || { mkdir -p "$root/lib64" && cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"; }
  cp "$kernel"/modules/* "$root/modules/"
  cp "$here/guest_init.sh" "$root/init"
  chmod 755 "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$image.part" && mv "$image.part" "$image"
}

# KVM where it boots an ordinary guest, software emulation otherwise: told by a bounded first
# boot, since some hosts offer a /dev/kvm that cannot run one.
prepare_accel() {
  local kernel=$1
  if [ -f "$cache/accel" ]; then
    cat "$cache/accel"
    return
  fi
  local accel=tcg
  if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    if timeout 30 "$qemu" -machine pc -accel kvm -cpu host -m 256 -display none -monitor none -no-reboot \
      -serial "file:$cache/probe.log" -kernel "$kernel/vmlinuz" -initrd "$cache/initramfs.gz" \
      -append "console=ttyS0 panic=-1 quiet dispkit.probe" >/dev/null 2>&1 &&
      grep -q '^vm-probe ok' "$cache/probe.log"; then
      accel=kvm
    fi
  fi
  echo "$accel" >"$cache/accel"
  echo "$accel"
}

flock 9
kernel=$(prepare_kernel) || { flock -u 9; skip "no kernel: $kernel"; }
why=$(prepare_initramfs "$kernel") || { flock -u 9; fail "cannot make the initramfs: $why"; }
accel=$(prepare_accel "$kernel")
flock -u 9

run=$cache/$machine
rm -rf "$run"
mkdir -p "$run"
# What reached the emulated devices, as the emulator itself saw it.
printf '%s\n' vga_std_write_io vga_std_read_io vga_cirrus_write_io vga_cirrus_read_io i2c_send i2c_recv \
  >"$run/events"

cpu=(-cpu max)
[ "$accel" = kvm ] && cpu=(-cpu host)
# Software emulation of the whole run takes minutes; the bound leaves room on a loaded machine.
limit=900
[ "$accel" = kvm ] && limit=300
bench=""
trace=(-trace "events=$run/events,file=$run/qemu.trace")
# The device trace would weigh on every port access the benchmark times.
[ "$machine" = bench ] && bench=" dispkit.bench" trace=()
echo "vm: $machine under $accel ($(basename "$kernel"))"
start=$(date +%s)
timeout "$limit" "$qemu" "${qemu_machine[@]}" -accel "$accel" "${cpu[@]}" -m 512 -smp 1 -nic none \
  -display none -monitor none -no-reboot -serial "file:$run/console.log" \
  -device i2c-ddc,address=0x20 -device i2c-ddc,address=0x21 -device i2c-ddc,address=0x60 \
  "${trace[@]}" \
  -kernel "$kernel/vmlinuz" -initrd "$cache/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet iomem=relaxed dispkit.machine=$machine dispkit.accel=$accel$bench" \
  >"$run/qemu.out" 2>&1
status=$?
elapsed=$(($(date +%s) - start))
[ $status -eq 124 ] && fail "the guest did not power off within $limit s (console: $run/console.log)"
[ $status -ne 0 ] && fail "qemu exited $status: $(tail -n 1 "$run/qemu.out")"
if ! grep -q '^vm-done' "$run/console.log"; then
  tr -d '\r' <"$run/console.log" | grep -E '^vm-case ' | sed "s/^vm-case /vm: $machine: /"
  fail "the guest stopped (reset or powered off) after '$(tr -d '\r' <"$run/console.log" | grep -v '^\[' | tail -n 1)' (console: $run/console.log)"
fi

if [ "$machine" = bench ]; then
  tr -d '\r' <"$run/console.log" | grep '^vm-bench '
  echo "vm: bench: under $accel"
  exit 0
fi

# The cases the emulator's trace judges: the guest names what it did, the trace must show it.
bash "$here/host_judge.sh" "$run" >>"$run/console.log"

tr -d '\r' <"$run/console.log" | grep -E '^vm-(case|note) ' | sed "s/^vm-case /vm: $machine: /; s/^vm-note /vm: $machine: note: /"
echo "vm: $machine: $elapsed s under $accel"
if tr -d '\r' <"$run/console.log" | grep -qE '^vm-case .*: FAILED'; then
  exit 1
fi
tr -d '\r' <"$run/console.log" | grep -qE '^vm-case ' || fail "no case ran (console: $run/console.log)"
exit 0
