#!/usr/bin/env bash
# How CTest runs a Windows test program under wine (the test programs' emulator):
#   wine_test.sh WINE PROGRAM [ARGUMENTS...]
# Wine starts helper processes for a program that outlive it and take its standard error as
# their own: the session's desktop (explorer.exe /desktop) when the program makes the session's
# first window, a console's helper. CTest reads a test's output until its end, so it would wait
# for them: the session's desktop ends only a while after the last window of the session is
# gone. So the program writes into a file of its own, passed on as it grows, and this script
# ends, with the program's exit status, once the program has ended and its output has been
# passed on, whatever its helpers still hold.
#   wine_test.sh check WINE
# A program whose helper outlives it, run the same way: fails unless the output ends with the
# program.
set -uo pipefail

run() {
  local wine=$1 out status
  shift
  out=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX") || return 125
  # The test's standard input stays its own.
  "$wine" "$@" <&0 >"$out" 2>&1 &
  local program=$!
  trap 'kill "$program" 2>/dev/null' TERM INT
  # Follows the file until the program has ended, then passes on what is left and ends.
  tail -n +1 -s 0.1 -f --pid="$program" "$out"
  wait "$program"
  status=$?
  rm -f "$out"
  return "$status"
}

check() {
  local wine=$1 fifo status=0
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/wine-test-check.XXXXXX") && mkfifo "$fifo" || return 2
  # cmd ends at once; the ping it starts lives on for 30 s with cmd's output.
  run "$wine" cmd.exe /c "start /b ping -n 30 127.0.0.1 >nul" >"$fifo" 2>&1 </dev/null &
  exec 3<"$fifo"
  rm -f "$fifo"
  if timeout 15 cat <&3 >/dev/null; then
    echo "wine_test.sh: the output ended with the program, its helper still running"
  else
    echo "wine_test.sh: the output was still open 15 s after the program had ended (held by its helper)" >&2
    status=1
  fi
  exec 3<&-
  "$wine" taskkill.exe /f /im ping.exe >/dev/null 2>&1 </dev/null
  return "$status"
}

case "${1:-}" in
  check) check "${2:?usage: wine_test.sh check WINE}" ;;
  "") echo "usage: wine_test.sh WINE PROGRAM [ARGUMENTS...] | check WINE" >&2; exit 2 ;;
  *) run "$@" ;;
esac
