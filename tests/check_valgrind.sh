#!/usr/bin/env bash
# Runs one program under valgrind on its example picture, with every command, and on a few
# bad inputs and a full disk; fails on any report: a read of memory never written, a use
# after free, a block lost. The program's own exit status is not judged here.
# check_valgrind.sh VALGRIND PROGRAM_DIR EXAMPLES_DIR PROGRAM
set -euo pipefail
valgrind=$1 program_dir=$2 examples=$3 program=$4
case $program in
  rondix) example=testcard.vhp ;;
  tesmar) example=testcard.mki ;;
  gavrel) example=testcard.kty ;;
  murket) example=testcard.blk ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples/$example" "$work/card"
head -c "$(($(stat -c %s "$work/card") / 2))" "$work/card" >"$work/half"
: >"$work/empty"
printf 'MAKI01A \x00\x00\xff\xff\xff' >"$work/garbage"
mkdir "$work/folder"

failed=0
check() {
  local status=0
  (cd "$work" && "$valgrind" -q --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible "$program_dir/$program" "$@" \
    >/dev/null 2>"$work/report") || status=$?
  if [ "$status" -eq 99 ] || [ -s "$work/report" ]; then
    echo "valgrind reports on $program $*:"
    cat "$work/report"
    failed=1
  fi
}
check TO_DJP card out.djp
check -a TO_BMP card out.bmp
check -a TO_PMT card out.pmt
check DJ505JC card /dev/full
for input in half empty garbage folder missing; do check TO_BMP "$input" out.bmp; done
check
check -x TO_BMP card out.bmp
exit $failed
