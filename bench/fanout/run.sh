#!/usr/bin/env bash
# Fan-out through libbrevant.so: 1, 16, 64 and 256 type-2 updates started at once (one starting
# thread each) against simulated devices on distinct loopback addresses, all hosted by one
# bench_fanout_devices process (a fresh one for every run, so that stored firmware does not pile
# up). Reports per size the total time, the time per device, the host's peak threads and peak
# resident memory; the pair is the time per device at the largest size against 16, repeated
# ROUNDS times, and the figure is the median of the per-round ratios (target <= 1.5, every job
# a success).
#
# usage: bench/fanout/run.sh [BUILD_DIR] [ROUNDS] [MIB] [SIZES...]
#   defaults: build, 3 rounds, 4 MiB per device, sizes 1 16 64 256
# Last lines: "RESULT|..." rows for bench/run_all.sh. Not part of the test suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-build}
rounds=${2:-3}
mib=${3:-4}
shift $(($# < 3 ? $# : 3))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 16 64 256)
target=1.5
host="$build/bin/bench_fanout_host"
devices="$build/bin/bench_fanout_devices"
bench_init "fanout bench"
bench_require "build bench_fanout_host and bench_fanout_devices" "$host" "$devices"
largest=${sizes[-1]}
# Up to 2 descriptors per device listen, plus one per connection; the host needs a few per job.
ulimit -n 8192 2>/dev/null || true

head -c $((mib << 20)) /dev/urandom >"$work/firmware.bin"

# One run of N devices: prints "total_ms per_device_ms threads_peak library_threads rss_kib ok dev_rss_kib".
run_size() {
  local n=$1
  bench_start devices 30 "$devices" "$n" admin admin
  sed -n 's/^url //p' "$work/devices.out" >"$work/urls"
  "$host" "$work/firmware.bin" admin admin "$work/urls" >"$work/host.out" 2>"$work/host.err" || true
  bench_stop
  local v
  v() { sed -n "s/^$1 //p" "$work/host.out"; }
  echo "$(v total_ms) $(v per_device_ms) $(v threads_peak) $(v library_threads_peak) $(v rss_kib) $(v ok) $(sed -n 's/^rss_kib //p' "$work/devices.err")"
}

echo "fan-out: ${mib} MiB per device, sizes ${sizes[*]}, $rounds rounds"
printf '%5s %7s %10s %14s %8s %9s %12s %6s %14s\n' round devices "total ms" "per device ms" threads "lib thr" "host RSS KiB" ok "devices RSS KiB"
ratios=()
all_ok=1
declare -A per16 perN
for ((r = 1; r <= rounds; r++)); do
  for n in "${sizes[@]}"; do
    read -r total per thr lib rss ok drss < <(run_size "$n")
    printf '%5d %7d %10s %14s %8s %9s %12s %6s %14s\n' "$r" "$n" "$total" "$per" "$thr" "$lib" "$rss" "$ok/$n" "$drss"
    [ "${ok:-0}" = "$n" ] || all_ok=0
    echo "$n $total $per $thr $lib $rss $ok" >>"$work/all"
    [ "$n" = 16 ] && per16[$r]=$per
    [ "$n" = "$largest" ] && perN[$r]=$per
  done
  if [ -n "${per16[$r]:-}" ] && [ -n "${perN[$r]:-}" ]; then
    ratios+=("$(awk -v a="${perN[$r]}" -v b="${per16[$r]}" 'BEGIN { printf "%.3f", a / b }')")
  fi
done

ratio=$(printf '%s\n' "${ratios[@]}" | bench_median)
m16=$(printf '%s\n' "${per16[@]}" | bench_median)
mN=$(printf '%s\n' "${perN[@]}" | bench_median)
echo "median ratio per-device time $largest / 16: $ratio (target <= $target); all jobs succeeded: $all_ok"
verdict=$(awk -v m="$ratio" -v t="$target" -v ok="$all_ok" 'BEGIN { print (m <= t && ok == 1) ? "pass" : "falls short" }')
echo "RESULT|Fan-out (libbrevant.so, ${mib} MiB each)|time per device, $largest devices vs 16|${mN} ms|${m16} ms|${ratio}|<= ${target}, all succeed|${verdict}"
for n in "${sizes[@]}"; do
  col() { awk -v n="$n" -v c="$1" '$1 == n { print $c }' "$work/all"; }
  maxcol() { col "$1" | sort -n | tail -n 1; }
  echo "SIZE|$n|$(col 2 | bench_median)|$(col 3 | bench_median)|$(maxcol 4)|$(maxcol 5)|$(maxcol 6)|$(col 7 | awk '{ s += $1 } END { print s }')/$((n * rounds))"
done
