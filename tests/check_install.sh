#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a user would, and checks what landed there:
#   check_install.sh programs BUILD_DIR SOURCE_DIR PROGRAM...
#     every built program and its manual page are installed, each installed program runs from
#     the prefix, and converts its example (examples/testcard.blk for murket) to every format;
#   check_install.sh pages BUILD_DIR SOURCE_DIR PROGRAM...
#     `man -l` renders every installed page without a warning, with the synopsis exactly as the
#     program's usage line, all the sections and every message the program's sources hold;
#     skipped (77) where there is no man (Debian's man-db).
# PROGRAM... are the programs this build has.
set -u
check=$1 build=$2 source=$3
shift 3
built=" $* "
all_programs=(rondix tesmar gavrel murket)

if [ "$check" = pages ] && ! command -v man >/dev/null; then
  echo "skipped: no man (Debian's man-db)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # man may read the pages as its own user
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi

page_of() {  # the installed page of a program, plain or compressed, or nothing
  local page
  for page in "$prefix/share/man/man1/$1.1" "$prefix/share/man/man1/$1.1.gz"; do
    [ -f "$page" ] && { echo "$page"; return; }
  done
}

check_programs() {
  local program page output status
  for program in "${all_programs[@]}"; do
    page=$(page_of "$program")
    if [[ $built != *" $program "* ]]; then
      [ ! -e "$prefix/bin/$program" ] || fail "$program is installed but not built"
      [ -z "$page" ] || fail "the page of $program is installed, the program is not built"
      continue
    fi
    [ -x "$prefix/bin/$program" ] || { fail "$program is not installed in bin"; continue; }
    [ -n "$page" ] || fail "no manual page for $program in share/man/man1"
    output=$("$prefix/bin/$program")
    status=$?
    [ $status -eq 1 ] || fail "$program without words: exit status $status, not 1"
    grep -q "^usage: $program " <<<"$output" || fail "$program without words prints no usage"
  done

  [[ $built == *" murket "* ]] || fail "murket is not built"
  # Each installed program with a bundled example converts it by every output format, called
  # by name through PATH from a folder of its own, as a user calls an installed tool.
  mkdir "$work/run"
  local example command file magic
  for program in "${all_programs[@]}"; do
    example=$source/examples/testcard.$(example_of "$program")
    if [[ $built != *" $program "* ]] || [ ! -f "$example" ]; then continue; fi
    for case in TO_BMP:card.bmp:BM to_djp:card.djp:DJ505J TO_PMT:card.pmt:Pm; do
      IFS=: read -r command file magic <<<"$case"
      file=$program.$file
      output=$(cd "$work/run" && PATH="$prefix/bin:$PATH" "$program" "$command" "$example" "$file")
      status=$?
      [ $status -eq 0 ] || fail "$program $command: exit status $status"
      [ "$output" = "$program : (${command^^}) $example -> $file" ] ||
        fail "$program $command printed: $output"
      [ -f "$work/run/$file" ] || { fail "$program $command wrote no $file"; continue; }
      [ "$(head -c ${#magic} "$work/run/$file")" = "$magic" ] || fail "$file does not start $magic"
      # The installed program converts exactly as the one in the build folder.
      (cd "$work" && "$build/bin/$program" "$command" "$example" "built.$file" >/dev/null)
      cmp -s "$work/run/$file" "$work/built.$file" || fail "$file differs from the build's"
    done
    echo "converted ${example##*/} with the installed $program"
  done
  # The example of murket is a 640 x 400 picture: BMP, DJP and PMT of their full sizes.
  local sizes=(murket.card.bmp:128118 murket.card.djp:256780 murket.card.pmt:256832) size
  for case in "${sizes[@]}"; do
    IFS=: read -r file size <<<"$case"
    [ "$(stat -c %s "$work/run/$file" 2>/dev/null)" = "$size" ] || fail "$file is not $size bytes"
  done
}

example_of() {
  case $1 in
    rondix) echo vhp ;;
    tesmar) echo mki ;;
    gavrel) echo kty ;;
    murket) echo blk ;;
  esac
}

decoder_of() {
  case $1 in
    rondix) echo vhp ;;
    tesmar) echo maki ;;
    gavrel) echo kty ;;
    murket) echo blk ;;
  esac
}

check_pages() {
  local program page text usage synopsis section message
  for program in "${all_programs[@]}"; do
    [[ $built == *" $program "* ]] || continue
    page=$(page_of "$program")
    [ -n "$page" ] || { fail "no manual page for $program"; continue; }
    text=$work/$program.txt
    if ! env -u MANOPT -u MAN_KEEP_FORMATTING MANWIDTH=200 \
        man --warnings -l "$page" >"$text" 2>"$work/$program.err"; then
      fail "man -l $page failed: $(cat "$work/$program.err")"
      continue
    fi
    [ ! -s "$work/$program.err" ] || fail "man -l $page warns: $(cat "$work/$program.err")"

    usage=$("$prefix/bin/$program" | sed -n 's/^usage: //p')
    synopsis=$(sed -n '/^SYNOPSIS$/{n;s/^ *//;p;q}' "$text")
    [ "$synopsis" = "$usage" ] ||
      fail "$program synopsis '$synopsis' is not the usage line '$usage'"

    for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "INPUT FORMAT" "OUTPUT FORMATS" \
        DIAGNOSTICS "EXIT STATUS" EXAMPLES; do
      grep -qx "$section" "$text" || fail "$program page has no $section section"
    done
    for word in DJ505JC DJ505JM TO_DJP TO_BMP TO_PMT -a -a- DJP BMP PMT; do
      grep -qE "^ +$word( |$)" "$text" || fail "$program page has no entry for $word"
    done

    # Every message: the driver's, then each one the program's decoder holds.
    {
      printf '%s\n' "Incorrect command-line option. :" "Too few command-line arguments." \
        "Bad '<FORMAT>' name. :" "Not enough memory for input-buffer." \
        "Not enough memory for output-buffer." "Cannot create file" "Cannot write output."
      [ "$program" = rondix ] || echo "Cannot decode file"
      grep -rhoE '"\[[A-Z]+-DECODER\] [^"]+"' "$source/$(decoder_of "$program")" |
        sed -E 's/^"//; s/"$//; s/(\\n)+$//; s/ +$//'
    } | sort -u >"$work/$program.messages"
    while IFS= read -r message; do
      grep -qF -- "$message" "$text" || fail "$program page lacks the message: $message"
    done <"$work/$program.messages"
  done
}

case $check in
  programs) check_programs ;;
  pages) check_pages ;;
  *)
    echo "unknown check: $check"
    exit 2
    ;;
esac

if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "installed tree checked: $check"
