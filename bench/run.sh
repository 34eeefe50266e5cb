#!/usr/bin/env bash
# Runs every benchmark binary of a build and prints their results as one table.
# SPDX-License-Identifier: MIT
set -euo pipefail
build=${1:?build directory}
shopt -s nullglob
benches=("$build"/bench/bench_*)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks built"
  exit 0
fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
status=0
for b in "${benches[@]}"; do
  echo "running $(basename "$b") ..." >&2
  # Counters (the figures the targets speak of) follow the times as NAME=VALUE.
  if ! "$b" --benchmark_counters_tabular=false 2>/dev/null | grep -E '^BM_' >>"$results"; then
    echo "$(basename "$b") failed" >&2
    status=1
  fi
done
# The rebuild after touching one platform source, fuzz targets and all: whatever is left
# serial at the build's end shows here.
if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null; then
  echo "running the rebuild after touching platform/src/ports.cpp ..." >&2
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if ninja -C "$build" >/dev/null && touch "$source_dir/platform/src/ports.cpp"; then
    start=$(date +%s%N)
    if ninja -C "$build" >/dev/null; then
      ms=$((($(date +%s%N) - start) / 1000000))
      printf 'BM_RebuildAfterTouchingPortsCpp %d ms %d ms 1 seconds=%d.%03d cores=%d\n' \
        "$ms" "$ms" $((ms / 1000)) $((ms % 1000)) "$(nproc)" >>"$results"
    else
      echo "the rebuild failed" >&2
      status=1
    fi
  fi
fi
printf '%-60s %14s %14s %12s  %s\n' benchmark time cpu iterations figures
awk '{ name=$1; time=$2" "$3; cpu=$4" "$5; iters=$6; figures="";
       for (i = 7; i <= NF; i++) {
         figures = figures " " $i;
         if ($i ~ /^vs_plain_tcp=/) figures = figures " (target >= 0.85)";
         if ($i ~ /^vs_desk_file=/) figures = figures " (target <= 1.2)";
         if ($i ~ /^ms_per_redraw=/) figures = figures " (target <= 16)";
       }
       printf "%-60s %14s %14s %12s %s\n", name, time, cpu, iters, figures }' "$results"
cat <<'TARGETS'

targets: port access <= 30 ns (per_access); zanrik start with the SMBus host absent < 1.5 s;
         TvEncoderRead >= 20,000/s (transactions); regagent reads over the transport >= 0.85 of plain TCP,
         pinned/1 and pinned/0 (vs_plain_tcp)
         a folded traced port access <= 2x an untraced one (TracedFoldedPortAccess vs_untraced);
         the traced zanrik start with the SMBus host absent <= 1.5x the untraced one (ZanrikTracedStart vs_untraced);
         a 100,000-line script traced <= 1.5x the same script untraced (ZanrikTracedScript100kLines vs_untraced);
         its replay <= 1.5x the untraced start (ReplayedZanrikStart vs_untraced);
         a replay of 5 M lines <= 32 MB (ReplayLongTracePeakMemory peak_mb);
         replay:/dev/zero refused within 1 s in <= 32 MB (ReplayOfNoTrace peak_mb);
         regdesk with no descriptor left rests and says so once (DeskWithNoDescriptorsLeft cpu_percent, lines 1);
         a flood of connections that close at once costs a line a second at most (DeskFloodOfClosingConnections lines);
         rebuild after touching one platform source <= 10 s on a 15-core machine (RebuildAfterTouchingPortsCpp seconds);
         a registry query <= 10 us (RegistryQueryDefaultFile per_call);
         tvpicture start with 20,000 other values <= 1.6x its start with the default file (vs_default)
         hardware backend on its /dev/port-file path (BM_HardwarePortFile*): reported beside BM_VirtualBoardStatusRead
         a port access through the hardware backend in an emulated PC <= 1.1x a bare inb loop there (BM_VmPortAccessAgainstBareInb vs_bare_inb)
         start of regagent, escprobe and each dialog program in script mode <= 2x vboard show (StartAgainstVboardShow vs_vboard_show)
         one regdesk serving 50 boards a 100-command file: <= 3x one board alone (DeskBoards/boards:50 vs_one_board,
         session_vs_one_board), desk memory <= 1024 KB a board (desk_kb_per_board), a hung board delays no other
         (DeskBoardsOneHung vs_not_hung about 1)
         the register view's refresh of the three banks over the agent <= 1.2x regdesk -f's same reads
         (ViewBankRefreshOverAgent vs_desk_file); its redraw of a changed register <= 16 ms (ms_per_redraw)
TARGETS
exit $status
