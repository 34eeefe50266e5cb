#!/bin/sh
# Writes one program's gzipped man page from its own --help and --version (help2man), so the page says what the program says.
# SPDX-License-Identifier: MIT
# usage: make-man-page.sh BIN_DIR PROGRAM INCLUDE.h2m OUTPUT.1.gz
set -eu
bin_dir=$1 program=$2 include=$3 output=$4

# Called by its bare name, so the usage line shows "vboard", not the build's path. The
# defaults that --help prints come out as the reader's ($HOME/...), not the builder's.
PATH="$bin_dir:$PATH"
export PATH
page="$output.tmp"
env -u DISPKIT_BOARD -u DISPKIT_BACKEND -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u CETLSTUB_PEER -u CETLSTUB_KEY \
    HOME='$HOME' LC_ALL=C.UTF-8 \
  help2man --no-info --section=1 --source=dispkit --manual="dispkit manual" \
    --include="$include" --output="$page" "$program"
# The launcher's one-paragraph "Exit status:" of --help is the page's EXIT STATUS section
# (from the include), one entry a code; left in, it would sit under ENVIRONMENT.
sed -i '/^Exit status: /d' "$page"
gzip -9 -n -c "$page" >"$output"
rm -f "$page"
