# Shared by the benchmark scripts (sourced, not run): a scratch folder, the programs a script
# needs, one helper process in the background (a device simulator, a reply source) started and
# waited for until it says "ready", the cleanup of both at exit, and the timing and median
# helpers. Every script runs under `set -euo pipefail`.
#
#   bench_init NAME             $work: a new scratch folder; NAME starts every error message
#   bench_require HINT PROG...  exits 2 unless each PROG is executable ("...; HINT")
#   bench_start WHAT SECS CMD   CMD in the background, output in $work/WHAT.out and .err, until
#                               "ready"; $bench_pid is its process id
#   bench_stop                  stops the helper process (also done at exit)
#   now_ns, bench_median        wall clock in nanoseconds; the median of numbers on stdin

# bench_init NAME: makes the scratch folder $work (under $TMPDIR, named after NAME) and removes
# it, with any helper still running, when the script exits.
bench_init() {
  bench_name=$1
  bench_pid=
  work=$(mktemp -d "${TMPDIR:-/tmp}/${1// /_}.XXXXXX")
  trap bench_cleanup EXIT
}

bench_cleanup() {
  bench_stop
  rm -rf "$work"
}

# bench_require HINT PROGRAM...: exits 2 naming the first PROGRAM that is not an executable file.
bench_require() {
  local hint=$1 p
  shift
  for p in "$@"; do
    [ -x "$p" ] || { echo "$bench_name: $p not found; $hint" >&2; exit 2; }
  done
}

# bench_start WHAT SECONDS COMMAND...: starts COMMAND in the background with its output in
# $work/WHAT.out and its errors in $work/WHAT.err, and waits up to SECONDS for a line starting
# with "ready" in the output. When none comes (or the process ends first) it stops the process,
# prints its errors and exits 2. One helper at a time: $bench_pid is its process id.
bench_start() {
  local what=$1 seconds=$2 i
  shift 2
  # Emptied here, before the start: the background process opens them only once it runs, and a
  # "ready" left by the previous helper of the same name must not be taken for its own.
  : >"$work/$what.out"
  : >"$work/$what.err"
  "$@" >>"$work/$what.out" 2>>"$work/$what.err" &
  bench_pid=$!
  for ((i = 0; i < seconds * 10; i++)); do
    grep -q '^ready' "$work/$what.out" 2>/dev/null && return 0
    kill -0 "$bench_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready' "$work/$what.out" 2>/dev/null && return 0
  bench_stop
  echo "$bench_name: $what did not start" >&2
  cat "$work/$what.err" >&2
  exit 2
}

# bench_stop: ends the helper process started by bench_start, if any, and waits for it.
bench_stop() {
  if [ -n "${bench_pid:-}" ]; then
    kill "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
  fi
  bench_pid=
}

now_ns() { date +%s%N; }

# bench_median: the median of the numbers on stdin, one per line ("-" when there are none; the
# mean of the middle two for an even count).
bench_median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
