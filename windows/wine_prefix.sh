#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in ($WINEPREFIX), once, and starts its server
# for the tests. A server that a test's own wine started would hold that test's standard
# output and error open for seconds after the program ended (the server inherits them and
# lingers), and the test would wait for them; this one has none of theirs, and stays up for
# five minutes after its last program (wine_server_stop ends it after the tests). Wine's own
# services, which the first program starts and which last as long as the server, are started
# here too, by a program whose standard streams are no test's.
set -euo pipefail
start_server() {
  # Refused where the prefix's server runs already, which serves as well.
  "${WINESERVER:-wineserver}" -p300 </dev/null >/dev/null 2>&1 || true
  "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
}
if [ -f "$WINEPREFIX/system.reg" ]; then start_server; exit 0; fi
mkdir -p "$WINEPREFIX"
wineboot=$(dirname "$WINE")/wineboot
[ -x "$wineboot" ] || wineboot=wineboot
"$wineboot" --init >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
# wineboot returns before the prefix is written out.
"${WINESERVER:-wineserver}" --wait
[ -f "$WINEPREFIX/system.reg" ]
start_server
