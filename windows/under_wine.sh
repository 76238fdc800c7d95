#!/usr/bin/env bash
# Runs a Windows program under Wine as a Windows shell would start it:
#   under_wine.sh PROGRAM.exe [WORD...]
# with argv[0] the name the caller ran this script by (a program's script in wine-bin, say
# `murket`), or the program's own name, and every word byte for byte (see run_as.cpp).
# Standard input, output and error are the program's; the exit status is its.
set -u
program=$1; shift
name=${UNDER_WINE_NAME:-$(basename "$program" .exe)}
# The words go in a file, which run_as removes: as arguments of run_as they would be limited
# by its own command line, twice as long as the program's.
words=$(mktemp)
for word in "$name" "$@"; do
  printf 'x%s\n' "$(printf '%s' "$word" | od -An -v -tx1 | tr -d ' \n')"
done >"$words"
# Wine's Z: drive is the root of the machine's files.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
exec "${WINE:-wine}" "$RUN_AS" "$(windows_path "$program")" "@$(windows_path "$words")"
