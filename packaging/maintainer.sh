#!/bin/sh
# Prints the Debian package's maintainer, "NAME <ADDRESS>", found as Debian's own tools find it.
# SPDX-License-Identifier: MIT
# usage: maintainer.sh [SETTING]
# SETTING (the DISPKIT_MAINTAINER build setting) wins; else DEBFULLNAME and DEBEMAIL (DEBEMAIL
# may hold "NAME <ADDRESS>" itself, as dch takes it); else the git identity of the source tree
# (user.name, user.email). A missing address, or one that reaches nobody (a domain kept for
# examples, .invalid, .localhost, a no-reply address), is refused with one line and exit 1: a
# package names someone its users can write to, so none is made up.
set -eu
setting=${1:-}

from="" name="" address=""
if [ -n "$setting" ]; then
  from="the DISPKIT_MAINTAINER setting"
  name=${setting%%<*}
  address=$(printf '%s' "$setting" | sed -n 's/.*<\(.*\)>.*/\1/p')
elif [ -n "${DEBEMAIL:-}" ]; then
  from="DEBFULLNAME and DEBEMAIL"
  case "$DEBEMAIL" in
    *"<"*">"*)
      name=${DEBFULLNAME:-${DEBEMAIL%%<*}}
      address=$(printf '%s' "$DEBEMAIL" | sed -n 's/.*<\(.*\)>.*/\1/p') ;;
    *) name=${DEBFULLNAME:-} address=$DEBEMAIL ;;
  esac
else
  from="the git identity (user.name, user.email)"
  name=$(git config user.name 2>/dev/null || true)
  address=$(git config user.email 2>/dev/null || true)
fi
# Surrounding blanks go, inner ones stay.
name=$(printf '%s' "$name" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')

fix="set DEBFULLNAME and DEBEMAIL, or configure with -DDISPKIT_MAINTAINER='NAME <ADDRESS>'"
if [ -z "$name" ] || [ -z "$address" ]; then
  echo "no package maintainer: no name and address from $from; $fix" >&2
  exit 1
fi
case "$address" in
  *@*.*) ;;
  *) echo "package maintainer address '$address' (from $from) is not an address; $fix" >&2; exit 1 ;;
esac
domain=$(printf '%s' "${address##*@}" | tr 'A-Z' 'a-z')
local_part=$(printf '%s' "${address%@*}" | tr 'A-Z' 'a-z')
case "$domain" in
  example.com|example.net|example.org|*.example.com|*.example.net|*.example.org|example|*.example|\
  invalid|*.invalid|localhost|*.localhost|localdomain|*.localdomain|*noreply*|*no-reply*)
    placeholder=1 ;;
  *)
    case "$local_part" in
      noreply|no-reply|nobody|*+noreply) placeholder=1 ;;
      *) placeholder=0 ;;
    esac ;;
esac
if [ "$placeholder" -eq 1 ]; then
  echo "package maintainer address '$address' (from $from) is a placeholder that reaches nobody; $fix" >&2
  exit 1
fi
printf '%s <%s>\n' "$name" "$address"
