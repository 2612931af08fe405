#!/usr/bin/env bash
# The manual pages keep step with the programs. For each program of the build's list
# (BUILD/install/programs.txt, written by cmake/LinuxPrograms.cmake):
#  - its page has the sections NAME (with "NAME - what it does"), SYNOPSIS and DESCRIPTION;
#  - for a program that answers --help: every option its help lists is in the page, every
#    subcommand has a section of its own (## NAME in the page's source), and every option of
#    "PROGRAM SUBCOMMAND --help" is in that section.
# Every place where the page lags behind is listed before the test fails.
#
# usage: manual_pages.sh PROGRAM_LIST
set -euo pipefail
list=$1
[ -s "$list" ] || { echo "manual pages: no program list $list" >&2; exit 1; }
problems=0
problem() {
  echo "manual pages: $*" >&2
  problems=$((problems + 1))
}

# The page as plain text: font changes and the zero-width escapes dropped, \- and \e undone.
page_text() { sed -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/\\-/-/g' -e 's/\\e/\\/g' "$1"; }

# The part of a page's text under the subsection (.SS) whose title is SUBCOMMAND.
section_text() {
  awk -v sub_="$2" '
    /^\.S[HS] / { title = $0; sub(/^\.S[HS] "?/, "", title); sub(/"$/, "", title)
                  inside = ($1 == ".SS" && title == sub_); next }
    inside' <<<"$1"
}

# The options a help text defines (the lines of its option list begin with two blanks and a
# dash), each once; --help and -h are left out, every program has them.
help_options() {
  grep -E '^  -' <<<"$1" | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[ ,]//' |
    grep -vxE -- '--help|-h' | sort -u || true
}

# The subcommands a help text lists under "Subcommands:".
help_subcommands() {
  sed -n '/^Subcommands:/,/^$/p' <<<"$1" | sed -nE 's/^  ([a-z][a-z0-9-]*)( .*)?$/\1/p'
}

# mentions TEXT OPTION: whether TEXT names OPTION as a word of its own.
mentions() { grep -qE -- "(^|[^A-Za-z0-9-])$2([^A-Za-z0-9-]|$)" <<<"$1"; }

# run_help PROGRAM [SUBCOMMAND]: the help text, or nothing when it cannot be had.
run_help() {
  local out
  if ! out=$(QT_QPA_PLATFORM=offscreen timeout 30 "$@" --help 2>&1 </dev/null); then
    problem "'$* --help' failed: $out"
    return
  fi
  printf '%s\n' "$out"
}

checked=0
while IFS=$'\t' read -r name program page help; do
  [ -n "$name" ] || continue
  checked=$((checked + 1))
  if [ ! -s "$page" ]; then
    problem "$name: no manual page $page"
    continue
  fi
  text=$(page_text "$page")
  for section in NAME SYNOPSIS DESCRIPTION; do
    grep -qxE "\.SH \"?$section\"?" <<<"$text" || problem "$name: the page has no section $section"
  done
  grep -qE "^$name - [a-z]" <<<"$text" || problem "$name: the NAME section does not read \"$name - what it does\""
  [ "$help" = help ] || continue

  usage=$(run_help "$program")
  for option in $(help_options "$usage"); do
    mentions "$text" "$option" || problem "$name: $option (in '$name --help') is not in the page"
  done
  for subcommand in $(help_subcommands "$usage"); do
    section=$(section_text "$text" "$subcommand")
    if [ -z "$section" ]; then
      problem "$name: the command '$subcommand' has no section of its own (## $subcommand) in the page"
      continue
    fi
    for option in $(help_options "$(run_help "$program" "$subcommand")"); do
      mentions "$section" "$option" ||
        problem "$name: $option (in '$name $subcommand --help') is not in the page's section '$subcommand'"
    done
  done
done <"$list"

[ "$checked" -gt 0 ] || problem "the program list $list names no program"
if [ "$problems" -gt 0 ]; then
  echo "manual pages: $problems places where the pages (docs/man/) lag behind the programs" >&2
  exit 1
fi
echo "manual pages: the pages of $checked programs name every option of their help"
