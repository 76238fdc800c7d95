#!/usr/bin/env bash
# Runs the known-good runs of one program: run_vectors.sh VECTOR_DIR BIN_DIR PROGRAM.
# Where the folder is not there (a clone without it) the test is skipped.
set -u
vectors=$1 bin=$2 program=$3
if [ ! -x "$vectors/run.sh" ] || [ ! -d "$vectors/$program" ]; then
  echo "skipped: no known-good runs for $program at $vectors"
  exit 77
fi
exec bash "$vectors/run.sh" "$bin" "$program"
