#!/usr/bin/env bash
# The site updater's window stays responsive (run by bench/run_all.sh): while DEVICES simulated
# devices (three of four of type 2, one of type 1) update, a probe on the GUI thread times every
# turn of its event loop, and the longest stall and the 99th percentile are reported (target: the
# longest under 50 ms). Also the time to open a 1,024-row site file in the window (its table
# drawn) and to scan a /24 on loopback in which 32 devices answer (target for both: well under a
# second; counted here as 500 ms). Each figure is the median of ROUNDS rounds; the window runs on
# Qt's offscreen platform, the devices in one bench_site_devices process.
#
# The devices run at the lowest priority (nice 19). On a site they are other machines; here they
# share the window's processors, and at the same priority their hundreds of threads would take
# the processor from the GUI thread and from the threads Qt's raster painter hands its larger
# fills to and waits for (a tall scroll bar is one), so the stalls measured would be the simulated
# devices' processor time rather than the window's.
#
# usage: bench/siteupdater/run.sh [BUILD_DIR] [ROUNDS] [DEVICES] [FIRMWARE_KIB]
#   defaults: build, 3 rounds, 256 devices, 256 KiB of firmware each
# Last lines: "RESULT|..." rows for bench/run_all.sh. Not part of the test suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-build}
rounds=${2:-3}
count=${3:-256}
kib=${4:-256}
bench="$build/bin/bench_siteupdater"
devices="$build/bin/bench_site_devices"
bench_init "siteupdater bench"
bench_require "build bench_siteupdater and bench_site_devices" "$bench" "$devices"
export BENCH_PW=bench-Site-pw
# Two listening sockets per device, and the window's connections.
want_fds=$((8 * count + 1024))
[ "$(ulimit -n)" -ge "$want_fds" ] || ulimit -n "$want_fds" 2>/dev/null || ulimit -n "$(ulimit -Hn)" || true

figure() { sed -n "s/^$1 //p" "$2"; }
group="Site updater window (Qt, offscreen)"

# 1. A site file of 1,024 rows (addresses where nothing answers: only the opening is timed).
{
  echo "url,user,password"
  for ((i = 0; i < 1024; i++)); do echo "http://10.$((i / 250)).$((i % 250 + 1)).9/,admin,env:BENCH_PW"; done
} >"$work/site1024.csv"
open_ms=()
for ((r = 1; r <= rounds; r++)); do
  "$bench" open "$work/site1024.csv" >"$work/open.out" 2>"$work/open.err" || { cat "$work/open.err" >&2; exit 1; }
  open_ms+=("$(figure open_ms "$work/open.out")")
  echo "round $r: opened $(figure rows "$work/open.out") rows in ${open_ms[-1]} ms"
done

# 2. A scan of 127.0.40.0/24 with 32 devices in it.
bench_start devices 60 nice -n 19 "$devices" 32 40 admin "$BENCH_PW"
scan_ms=()
for ((r = 1; r <= rounds; r++)); do
  "$bench" scan 127.0.40.0/24 admin >"$work/scan.out" 2>"$work/scan.err" || { cat "$work/scan.err" >&2; exit 1; }
  scan_ms+=("$(figure scan_ms "$work/scan.out")")
  echo "round $r: scanned 256 addresses in ${scan_ms[-1]} ms, $(figure rows "$work/scan.out") devices found"
done
bench_stop

# 3. DEVICES devices updating, 64 jobs at once.
bench_start devices 120 nice -n 19 "$devices" "$count" 41 admin "$BENCH_PW"
{
  echo "url,user,password"
  sed -n 's/^url \(.*\)$/\1,admin,env:BENCH_PW/p' "$work/devices.out"
} >"$work/site.csv"
head -c $((kib << 10)) /dev/urandom >"$work/firmware.bin"
stall_max=() stall_p99=() turn_cpu=()
for ((r = 1; r <= rounds; r++)); do
  "$bench" run "$work/site.csv" "$work/firmware.bin" 64 >"$work/run.out" 2>"$work/run.err" || {
    cat "$work/run.err" >&2
    exit 1
  }
  stall_max+=("$(figure stall_max_ms "$work/run.out")")
  stall_p99+=("$(figure stall_p99_ms "$work/run.out")")
  turn_cpu+=("$(figure turn_cpu_max_ms "$work/run.out")")
  echo "round $r: $count devices in $(figure run_ms "$work/run.out") ms (exit $(figure exit "$work/run.out")," \
    "$(figure tally "$work/run.out")); GUI stall longest ${stall_max[-1]} ms, 99th percentile ${stall_p99[-1]} ms" \
    "over $(figure turns "$work/run.out") turns; the GUI thread's own work in its busiest turn ${turn_cpu[-1]} ms" \
    "(load average $(cut -d' ' -f1 /proc/loadavg))"
done
bench_stop

median() { printf '%s\n' "$@" | bench_median; }
verdict() { awk -v m="$1" -v t="$2" 'BEGIN { print (m != "-" && m < t) ? "pass" : "falls short" }'; }
m=$(median "${stall_max[@]}")
echo "RESULT|$group|longest stall of the GUI thread's event loop while $count devices update|$m ms|-|-|< 50 ms|$(verdict "$m" 50)"
echo "RESULT|$group|99th percentile of those stalls|$(median "${stall_p99[@]}") ms|-|-|no target|-"
echo "RESULT|$group|processor time of the GUI thread in its busiest turn (its own work, without the waits for a processor)|$(median "${turn_cpu[@]}") ms|-|-|no target|-"
m=$(median "${open_ms[@]}")
echo "RESULT|$group|open a 1,024-row site file (table drawn)|$m ms|-|-|well under 1 s (< 500 ms)|$(verdict "$m" 500)"
m=$(median "${scan_ms[@]}")
echo "RESULT|$group|scan a /24 on loopback (32 devices answer)|$m ms|-|-|well under 1 s (< 500 ms)|$(verdict "$m" 500)"
