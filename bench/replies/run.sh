#!/usr/bin/env bash
# Replies: COUNT small reply packets on one connection, delivered through libtarnis.so to the
# notification callback (bench_replies_tarnis) against a plain recv-and-parse loop
# (bench_replies_plain), both reading the same stream from bench_reply_source in another
# process. Each round times both once, in alternating order; the figure is the median of the
# per-round ratios tarnis / plain (target <= 1.5). A second figure, the CPU time of each reader
# process (its threads together) over the same interval as the first (from before the connection
# to the last reply: not the start of the process, whose dynamic linking of the library and its
# crypto library is no reader's work), shows the work apart from the waits, which on a loaded
# machine include the scheduling of the library's worker thread.
#
# usage: bench/replies/run.sh [BUILD_DIR] [ROUNDS] [COUNT]    (defaults: build, 7, 100000)
# Last line: a "RESULT|..." row for bench/run_all.sh. Not part of the test suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-build}
rounds=${2:-7}
count=${3:-100000}
target=1.5
source_bin="$build/bin/bench_reply_source"
tarnis="$build/bin/bench_replies_tarnis"
plain="$build/bin/bench_replies_plain"
bench_init "replies bench"
bench_require "build the bench_replies_* and bench_reply_source targets" "$source_bin" "$tarnis" "$plain"

bench_start source 10 "$source_bin" 127.0.0.1 "$count"
port=$(sed -n 's/^port //p' "$work/source.out")
echo "replies: $count packets per connection from 127.0.0.1:$port"

# Prints "nanoseconds cpu_ms rss_kib" of one reader; fails unless it saw every reply.
run_one() {
  local out
  out=$("$1" 127.0.0.1 "$port" "$count") || { echo "replies bench: $1 failed: $out" >&2; exit 1; }
  echo "$(sed -n 's/^ns //p' <<<"$out") $(sed -n 's/^cpu_ms //p' <<<"$out") $(sed -n 's/^rss_kib //p' <<<"$out")"
}

run_one "$tarnis" >/dev/null
run_one "$plain" >/dev/null

ratios=() tms=() pms=() cratios=() tcs=() pcs=()
printf '%5s %12s %12s %8s %12s %12s %8s\n' round "tarnis ms" "plain ms" ratio "tarnis cpu" "plain cpu" "cpu ratio"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    read -r t tc _ < <(run_one "$tarnis")
    read -r p pc _ < <(run_one "$plain")
  else
    read -r p pc _ < <(run_one "$plain")
    read -r t tc _ < <(run_one "$tarnis")
  fi
  ratio=$(awk -v t="$t" -v p="$p" 'BEGIN { printf "%.3f", t / p }')
  ratios+=("$ratio")
  tms+=("$(awk -v n="$t" 'BEGIN { printf "%.1f", n / 1e6 }')")
  pms+=("$(awk -v n="$p" 'BEGIN { printf "%.1f", n / 1e6 }')")
  cratios+=("$(awk -v t="$tc" -v p="$pc" 'BEGIN { printf "%.3f", t / p }')")
  tcs+=("$tc") pcs+=("$pc")
  printf '%5d %12s %12s %8s %12s %12s %8s\n' "$r" "${tms[-1]}" "${pms[-1]}" "$ratio" "$tc" "$pc" "${cratios[-1]}"
done

ratio=$(printf '%s\n' "${ratios[@]}" | bench_median)
echo "median ratio tarnis / plain: $ratio (target <= $target)"
verdict=$(awk -v m="$ratio" -v t="$target" 'BEGIN { print (m <= t) ? "pass" : "falls short" }')
echo "RESULT|Replies ($count packets, one connection)|time to the last reply|$(printf '%s\n' "${tms[@]}" | bench_median) ms|$(printf '%s\n' "${pms[@]}" | bench_median) ms|$ratio|<= $target|$verdict"
echo "RESULT|Replies ($count packets, one connection)|CPU time of the reader process|$(printf '%s\n' "${tcs[@]}" | bench_median) ms|$(printf '%s\n' "${pcs[@]}" | bench_median) ms|$(printf '%s\n' "${cratios[@]}" | bench_median)|no target|-"
