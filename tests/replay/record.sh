#!/bin/sh
# Records the replay sessions of tests/replay/data again: each program on a fresh virtual board,
# driven by its script (regagent by regdesk and a command file). Run it after a change that is meant to alter a program's sequence, and
# read the diff of the traces before committing them.
# SPDX-License-Identifier: MIT
#   tests/replay/record.sh [BUILD_DIR]      (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../../build}" && pwd)/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for program in zanrik tvpicture qe4470v3; do
  rm -rf board "$program.trace"
  # A relative board keeps the machine's paths out of the recorded backend line.
  "$bin/$program" --board board --script "$here/data/$program.script" --trace "$program.trace" >/dev/null 2>&1
  cp "$program.trace" "$here/data/$program.trace"
done
rm -rf board escprobe.trace
"$bin/escprobe" --board board --trace escprobe.trace >/dev/null 2>&1
cp escprobe.trace "$here/data/escprobe.trace"
# regagent on a new board of each family, driven by regdesk with the family's command file;
# the desk's output is kept beside the trace, since a replay is driven by the same commands.
for family in family0 family1; do
  trace=regagent-$family.trace
  rm -rf board "$trace"
  "$bin/vboard" --board board init --profile "$family" >/dev/null
  codes=$("$here/agent_session.sh" "$bin" "$work" "$here/data/regagent-$family.commands" --board board --trace "$trace")
  if [ "$codes" != "desk=0 agent=0" ]; then
    echo "record.sh: the $family session failed ($codes): $(cat "$work/desk.err" "$work/agent.err")" >&2
    exit 1
  fi
  cp "$trace" "$here/data/$trace"
  cp "$work/desk.out" "$here/data/regagent-$family.out"
done
echo "recorded: $(cd "$here/data" && ls ./*.trace | tr '\n' ' ')"
