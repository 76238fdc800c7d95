#!/usr/bin/env bash
# Runs the browser test with the system's node; 77 (skipped) where there is none.
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null; then
  echo "skipped: no node on PATH"
  exit 77
fi
exec node "$here/page.test.mjs" "$@"
