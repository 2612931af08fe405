#!/usr/bin/env bash
# Fan-out through libbrevant.so: 1, 16, 64, 256 and 1024 type-2 updates started at once (one
# starting thread each) against simulated devices on distinct loopback addresses, all hosted by
# one bench_fanout_devices process (a fresh one for every run, so that stored firmware does not
# pile up). Reports per size the total time, the time per device, the host's peak threads, peak
# resident memory and peak address space, and the same per job; the pair is the time per device
# at the largest size against 16, repeated ROUNDS times, and the figure is the median of the
# per-round ratios (target <= 1.5, every job a success). The descriptor limit is raised here:
# each device listens on two sockets, and each job holds a few descriptors in the host.
#
# usage: bench/fanout/run.sh [BUILD_DIR] [ROUNDS] [MIB] [SIZES...]
#   defaults: build, 3 rounds, 1 MiB per device, sizes 1 16 64 256 1024
# Last lines: "RESULT|..." rows for bench/run_all.sh. Not part of the test suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-build}
rounds=${2:-3}
mib=${3:-1}
shift $(($# < 3 ? $# : 3))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 16 64 256 1024)
target=1.5
host="$build/bin/bench_fanout_host"
devices="$build/bin/bench_fanout_devices"
bench_init "fanout bench"
bench_require "build bench_fanout_host and bench_fanout_devices" "$host" "$devices"
largest=${sizes[-1]}
# Up to 2 descriptors per device listen, plus one per connection; the host needs a few per job.
want_fds=$((8 * largest + 1024))
[ "$(ulimit -n)" -ge "$want_fds" ] || ulimit -n "$want_fds" 2>/dev/null || ulimit -n "$(ulimit -Hn)" || true
if [ "$(ulimit -n)" -lt "$want_fds" ]; then
  echo "fanout bench: descriptor limit $(ulimit -n), below the $want_fds that $largest devices need" >&2
fi

head -c $((mib << 20)) /dev/urandom >"$work/firmware.bin"

# One run of N devices: prints "total_ms per_device_ms threads_peak library_threads rss_kib ok
# dev_rss_kib vm_peak_kib", "-" for each figure the host did not report (it failed: its errors
# go to stderr).
run_size() {
  local n=$1 status=0
  bench_start devices 60 "$devices" "$n" admin admin
  sed -n 's/^url //p' "$work/devices.out" >"$work/urls"
  "$host" "$work/firmware.bin" admin admin "$work/urls" >"$work/host.out" 2>"$work/host.err" || status=$?
  bench_stop
  if ! grep -q '^devices ' "$work/host.out"; then
    echo "fanout bench: the host for $n devices ended with status $status and no figures:" >&2
    tail -n 5 "$work/host.err" >&2
  fi
  local v
  v() { local x; x=$(sed -n "s/^$1 //p" "$2"); echo "${x:--}"; }
  echo "$(v total_ms "$work/host.out") $(v per_device_ms "$work/host.out") $(v threads_peak "$work/host.out")" \
    "$(v library_threads_peak "$work/host.out") $(v rss_kib "$work/host.out") $(v ok "$work/host.out")" \
    "$(v rss_kib "$work/devices.err") $(v vm_peak_kib "$work/host.out")"
}

echo "fan-out: ${mib} MiB per device, sizes ${sizes[*]}, $rounds rounds; descriptor limit $(ulimit -n)," \
  "thread limit $(ulimit -u) per user, $(cat /proc/sys/kernel/threads-max) in the system"
printf '%5s %7s %10s %14s %8s %9s %12s %6s %14s %14s\n' round devices "total ms" "per device ms" threads "lib thr" \
  "host RSS KiB" ok "devices RSS KiB" "host VM KiB"
ratios=()
all_ok=1
declare -A per16 perN
for ((r = 1; r <= rounds; r++)); do
  for n in "${sizes[@]}"; do
    read -r total per thr lib rss ok drss vm < <(run_size "$n")
    printf '%5d %7d %10s %14s %8s %9s %12s %6s %14s %14s\n' "$r" "$n" "$total" "$per" "$thr" "$lib" "$rss" "$ok/$n" \
      "$drss" "$vm"
    [ "$ok" = "$n" ] || all_ok=0
    [ "$ok" = "-" ] && ok=0
    [ "$per" = "-" ] || echo "$n $total $per $thr $lib $rss $ok $vm" >>"$work/all"
    [ "$n" = 16 ] && [ "$per" != "-" ] && per16[$r]=$per
    [ "$n" = "$largest" ] && [ "$per" != "-" ] && perN[$r]=$per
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
smallest=${sizes[0]}
rss0=$(awk -v n="$smallest" '$1 == n { print $6 }' "$work/all" 2>/dev/null | sort -n | tail -n 1)
vm0=$(awk -v n="$smallest" '$1 == n { print $8 }' "$work/all" 2>/dev/null | sort -n | tail -n 1)
for n in "${sizes[@]}"; do
  col() { awk -v n="$n" -v c="$1" '$1 == n { print $c }' "$work/all"; }
  maxcol() { col "$1" | sort -n | tail -n 1; }
  # Per job: the library's threads, and the host's peak resident set and address space beyond
  # what it holds with one job (the smallest size run), each over the jobs.
  lib=$(maxcol 5) rss=$(maxcol 6) vm=$(maxcol 8)
  per_job=$(awk -v n="$n" -v n0="$smallest" -v lib="$lib" -v rss="$rss" -v vm="$vm" -v rss0="$rss0" -v vm0="$vm0" 'BEGIN {
    if (lib == "" || rss == "") { print "-|-|-"; exit }
    d = n - n0; if (d <= 0) d = n
    printf "%.2f|%.0f|%.1f", lib / n, (rss - rss0) / d, (vm - vm0) / d / 1024 }')
  echo "SIZE|$n|$(col 2 | bench_median)|$(col 3 | bench_median)|$(maxcol 4)|$lib|$rss|$(col 7 | awk '{ s += $1 } END { print s }')/$((n * rounds))|$per_job"
done
echo "LIMITS|threads per user $(ulimit -u), in the system $(cat /proc/sys/kernel/threads-max); descriptors $(ulimit -n); address space $(ulimit -v)"
