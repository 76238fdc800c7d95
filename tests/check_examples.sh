#!/usr/bin/env bash
# The bundled examples are exactly what the project's encoders make from the test card:
# check_examples.sh MAKE_EXAMPLES EXAMPLES_DIR.
set -eu
make_examples=$1 examples=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$make_examples" "$work"
status=0
for made in "$work"/*; do
  name=${made##*/}
  if ! cmp -s "$made" "$examples/$name"; then
    echo "examples/$name differs from what make_examples writes; run: make_examples examples"
    status=1
  fi
done
exit $status
