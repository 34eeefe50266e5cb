#!/usr/bin/env bash
# Puts the licence's SPDX line into the banner of every source file that lacks it, or lists them.
# SPDX-License-Identifier: MIT
#
# Usage: tools/spdx-banner.sh [--check]
# Source files are the C++, CMake, shell and Python files git knows, apart from test data,
# fuzz corpora and expected outputs. The line goes right after the banner's first line (the one
# that says what the file is), after the shebang and that line in a script, and after the
# docstring in Python. --check only lists the files without it and exits 1 when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."

line_cpp='// SPDX-License-Identifier: MIT'
line_hash='# SPDX-License-Identifier: MIT'
check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "spdx-banner.sh: unknown option '$1' (usage: tools/spdx-banner.sh [--check])" >&2; exit 2 ;;
esac

# Every file git knows that is source by its name or by its shebang.
source_files() {
  git ls-files | grep -Ev '(^|/)(data|corpus|expected)/' | while IFS= read -r f; do
    [ -f "$f" ] || continue
    case "$f" in
      *.cpp|*.h|*.cmake|CMakeLists.txt|*/CMakeLists.txt|*.sh|*.py|packaging/bash-completion/*) echo "$f" ;;
      *)
        case "${f##*/}" in
          *.*) ;;
          *) if head -1 "$f" | grep -qE '^#!.*(sh|bash|python3?)( |$)'; then echo "$f"; fi ;;
        esac ;;
    esac
  done
}

# The line number after which FILE's SPDX line goes: the end of the banner's first sentence (the
# one that says what the file is), past a shebang; in Python, the end of the module docstring.
banner_end() {
  local f=$1
  case "$f" in
    *.py)
      # The module docstring opens on line 2 (after the shebang) and may run over several lines.
      awk 'NR == 2 && /""".*"""/ { print 2; exit }
           NR > 2 && /"""/ { print NR; exit }' "$f" ;;
    *.cpp|*.h)
      awk 'NR > 1 && !/^\/\// { print NR - 1; exit }
           /^\/\/.*[.:]$/ { print NR; exit }' "$f" ;;
    *)
      awk 'NR == 1 && /^#!/ { next }
           !/^#/ { print NR - 1; exit }
           /[.:]$/ { print NR; exit }' "$f" ;;
  esac
}

missing=0
while IFS= read -r f; do
  grep -q 'SPDX-License-Identifier:' "$f" && continue
  missing=1
  if [ $check -eq 1 ]; then
    echo "  no SPDX line: $f"
    continue
  fi
  case "$f" in
    *.cpp|*.h) spdx=$line_cpp ;;
    *) spdx=$line_hash ;;
  esac
  at=$(banner_end "$f")
  [ -n "$at" ] || { echo "spdx-banner.sh: $f: no end of the banner found; add the line by hand" >&2; continue; }
  sed -i "${at}a\\${spdx}" "$f"
  echo "added: $f"
done < <(source_files)
[ $check -eq 1 ] && exit $missing
exit 0
