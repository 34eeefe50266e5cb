#!/bin/sh
# Writes the Debian package's gzipped changelog from NEWS.md, one entry for each version there.
# SPDX-License-Identifier: MIT
# usage: make-changelog.sh NEWS.md VERSION MAINTAINER OUTPUT.gz
# NEWS.md gives each version as "## VERSION (YYYY-MM-DD)" followed by "- " items (continued
# on lines indented by two). The newest entry must be VERSION, the package's own: a package
# whose changelog ends at an older version says nothing of what it holds.
set -eu
news=$1 version=$2 maintainer=$3 output=$4

newest=$(sed -n 's/^## \([^ ]*\) .*/\1/p' "$news" | head -1)
if [ "$newest" != "$version" ]; then
  echo "make-changelog.sh: $news has no entry for version $version at the top (newest: ${newest:-none})" >&2
  exit 1
fi

changelog="$output.tmp"
: >"$changelog"
# The entries one by one, each closed with its maintainer line and its date at midnight UTC.
sed -n '/^## /,$p' "$news" | {
  open=""
  while IFS= read -r line; do
    case "$line" in
      "## "*)
        [ -n "$open" ] && printf '\n -- %s  %s\n\n' "$maintainer" "$open"
        entry=${line#"## "}
        day=$(printf '%s' "$entry" | sed -n 's/.*(\([0-9-]*\)).*/\1/p')
        open=$(TZ=UTC LC_ALL=C date -R -d "$day") || { echo "make-changelog.sh: $news: no date in '$line'" >&2; exit 1; }
        printf 'dispkit (%s) unstable; urgency=medium\n\n' "${entry%% *}" ;;
      "- "*) printf '  * %s\n' "${line#"- "}" ;;
      "  "*) printf '  %s\n' "$line" ;;
      "") ;;
      *) echo "make-changelog.sh: $news: not an item of a version: '$line'" >&2; exit 1 ;;
    esac
  done
  [ -n "$open" ] && printf '\n -- %s  %s\n' "$maintainer" "$open"
} >>"$changelog"
gzip -9 -n -c "$changelog" >"$output"
rm -f "$changelog"
