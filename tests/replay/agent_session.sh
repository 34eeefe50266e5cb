#!/bin/sh
# One regdesk session with regagent at the other end: regdesk listens on a free loopback port
# and carries out COMMANDS; the agent starts once the desk waits, with AGENT_ARGS.
# SPDX-License-Identifier: MIT
#   agent_session.sh BIN_DIR WORK_DIR COMMANDS AGENT_ARGS...
# Leaves the desk's output in WORK_DIR/desk.out (its messages in desk.err, the agent's in
# agent.err) and prints both exit codes: "desk=N agent=M".
set -eu
bin=$1 work=$2 commands=$3
shift 3
key="$work/transport.key"
# There before the desk's own redirection is, which its background start may not have made yet.
: >"$work/desk.err"
"$bin/regdesk" --key "$key" --listen 127.0.0.1:0 --wait 30 -f "$commands" >"$work/desk.out" 2>"$work/desk.err" &
desk=$!
address=
tries=0
while [ -z "$address" ]; do
  # Taken only once the line is whole: the file then ends in its line end.
  if [ -z "$(tail -c 1 "$work/desk.err")" ]; then
    address=$(sed -n 's/^regdesk: waiting for an agent on //p' "$work/desk.err")
  fi
  [ -n "$address" ] && break
  if ! kill -0 "$desk" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "agent_session.sh: regdesk is not waiting for an agent: $(cat "$work/desk.err")" >&2
    kill "$desk" 2>/dev/null || true
    wait "$desk" || true
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
set +e
CETLSTUB_PEER=$address CETLSTUB_KEY=$key "$bin/regagent" "$@" >/dev/null 2>"$work/agent.err"
agent=$?
# An agent that never reached the desk (a trace refused at the start, say) leaves it waiting.
grep -q '^regdesk: agent connected from ' "$work/desk.err" || kill "$desk" 2>/dev/null
wait "$desk"
echo "desk=$? agent=$agent"
