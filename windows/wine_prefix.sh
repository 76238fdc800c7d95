#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in ($WINEPREFIX), once.
set -euo pipefail
if [ -f "$WINEPREFIX/system.reg" ]; then exit 0; fi
mkdir -p "$WINEPREFIX"
wineboot=$(dirname "$WINE")/wineboot
[ -x "$wineboot" ] || wineboot=wineboot
"$wineboot" --init >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
# wineboot returns before the prefix is written out.
"${WINESERVER:-wineserver}" --wait
[ -f "$WINEPREFIX/system.reg" ]
