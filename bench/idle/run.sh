#!/usr/bin/env bash
# Idle contexts: COUNT open and connected libtarnis.so contexts left idle for SECONDS
# (bench_idle_contexts tarnis) against COUNT plain threads each blocked in recv on a connection
# of its own (bench_idle_contexts plain), alternating, ROUNDS times. Figures: the resident memory
# per context (median of the rounds; target <= 64 KiB beyond the receive buffers, which stay
# untouched while nothing arrives), the process's CPU time over the idle seconds (target: under 1%
# of one core, that is no polling) and its threads' context switches over them (wake-ups).
#
# usage: bench/idle/run.sh [BUILD_DIR] [ROUNDS] [COUNT] [SECONDS]   (defaults: build, 3, 256, 5)
# Last lines: "RESULT|..." rows for bench/run_all.sh. Not part of the test suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-build}
rounds=${2:-3}
count=${3:-256}
seconds=${4:-5}
memory_target=64
cpu_target=1
prog="$build/bin/bench_idle_contexts"
bench_init "idle bench"
bench_require "build the bench_idle_contexts target" "$prog"

# Prints "per_context_kib cpu_percent switches threads" of one run; fails when a connection failed.
run_one() {
  local out v
  out=$("$prog" "$1" "$count" "$seconds") || { echo "idle bench: $1 failed: $out" >&2; exit 1; }
  v() { sed -n "s/^$1 //p" <<<"$out"; }
  echo "$(v per_context_kib) $(v idle_cpu_percent) $(v idle_switches) $(v threads)"
}

echo "idle: $count connected contexts, $seconds s idle, $rounds rounds"
printf '%5s %16s %16s %12s %12s %12s %12s %8s\n' round "tarnis KiB/ctx" "plain KiB/conn" "tarnis cpu%" "plain cpu%" \
  "tarnis sw" "plain sw" threads
tk=() pk=() tc=() pc=() ts=() ps=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    read -r a b c t < <(run_one tarnis)
    read -r d e f _ < <(run_one plain)
  else
    read -r d e f _ < <(run_one plain)
    read -r a b c t < <(run_one tarnis)
  fi
  tk+=("$a") tc+=("$b") ts+=("$c") pk+=("$d") pc+=("$e") ps+=("$f")
  printf '%5d %16s %16s %12s %12s %12s %12s %8s\n' "$r" "$a" "$d" "$b" "$e" "$c" "$f" "$t"
done

med() { printf '%s\n' "$@" | bench_median; }
mt=$(med "${tk[@]}") mp=$(med "${pk[@]}") ct=$(med "${tc[@]}") cp=$(med "${pc[@]}")
ratio=$(awk -v a="$mt" -v b="$mp" 'BEGIN { printf "%.3f", a / b }')
mem_verdict=$(awk -v m="$mt" -v t="$memory_target" 'BEGIN { print (m <= t) ? "pass" : "falls short" }')
cpu_verdict=$(awk -v m="$ct" -v t="$cpu_target" 'BEGIN { print (m < t) ? "pass" : "falls short" }')
echo "RESULT|Idle contexts ($count open and connected, libtarnis.so vs a plain blocked thread per connection)|resident memory per context|$mt KiB|$mp KiB|$ratio|<= $memory_target KiB beyond the receive buffers|$mem_verdict"
echo "RESULT|Idle contexts ($count open and connected, libtarnis.so vs a plain blocked thread per connection)|process CPU over $seconds idle s (context switches)|$ct % ($(med "${ts[@]}"))|$cp % ($(med "${ps[@]}"))|-|< $cpu_target % of one core|$cpu_verdict"
