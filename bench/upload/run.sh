#!/usr/bin/env bash
# Whole-process benchmark of one 64 MiB firmware upload through libtarnis.so
# (bench_upload_tarnis: open, connect, upload, wait for the device's close) against a plain
# sender of the same bytes (bench_upload_plain: file read whole, one writev loop, replies read
# until the close), both to the same devsim program running in another process.
#
# usage: bench/upload/run.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  build tree holding bin/devsim and bin/bench_upload_* (default: build)
#   ROUNDS     measured rounds (default: 9)
#
# Each round times both sides once, in alternating order, with the file in the page cache. The
# figures are the median of the per-round time ratios tarnis / plain and the uploader's largest
# peak resident set over the file size. Exits 1 when a target is missed (time ratio 1.10,
# memory 1.25). The machine's limit is printed next to them: the median time of the same number
# of bytes from memory through loopback to a reader that throws them away (bench_loopback_limit,
# three runs), as "loopback limit: N ms". Not part of the test suite: it needs a quiet machine.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-build}
rounds=${2:-9}
time_target=1.10
rss_target=1.25
size=$((64 << 20))
devsim="$build/bin/devsim"
tarnis="$build/bin/bench_upload_tarnis"
plain="$build/bin/bench_upload_plain"
limit="$build/bin/bench_loopback_limit"
bench_init "upload bench"
bench_require "build the bench_upload target" "$devsim" "$tarnis" "$plain" "$limit"

head -c "$size" /dev/urandom >"$work/firmware.bin"
# The device keeps no firmware in memory (result 0) and takes packets up to 128 MiB.
cat >"$work/device.json" <<'JSON'
{ "limits": { "max_update_packet": 134217728 }, "faults": { "update-result": "0" } }
JSON
bench_start devsim 10 "$devsim" --type 2 --bind 127.0.0.1 --rtsp-port -1 --http-port -1 \
  --upgrade-port -1 --update-port 0 --config "$work/device.json"
port=$(sed -n 's/^update [0-9.]*:\([0-9]*\)$/\1/p' "$work/devsim.out")
echo "file: $size bytes; device: devsim update port 127.0.0.1:$port (pid $bench_pid)"

# Runs one sender; prints "nanoseconds rss_kib". Both senders exit 0 only when the device's
# final reply ("action=firm&status=...", here "update failed": result 0) came.
run_one() {
  local start end out
  start=$(now_ns)
  out=$("$1" 127.0.0.1 "$port" "$work/firmware.bin" admin admin) || { echo "upload bench: $1 failed: $out" >&2; exit 1; }
  end=$(now_ns)
  echo "$((end - start)) $(echo "$out" | sed -n 's/^rss_kib //p')"
}

run_one "$tarnis" >/dev/null
run_one "$plain" >/dev/null

ratios=()
max_rss=0
printf '%5s %12s %12s %8s %14s %14s\n' round "tarnis ms" "plain ms" ratio "tarnis RSS KiB" "plain RSS KiB"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    t= trss= p= prss=
    read -r t trss < <(run_one "$tarnis")
    read -r p prss < <(run_one "$plain")
  else
    t= trss= p= prss=
    read -r p prss < <(run_one "$plain")
    read -r t trss < <(run_one "$tarnis")
  fi
  [ -n "${trss:-}" ] && [ -n "${prss:-}" ] || { echo "upload bench: a sender failed in round $r" >&2; exit 1; }
  ratio=$(awk -v t="$t" -v p="$p" 'BEGIN { printf "%.3f", t / p }')
  ratios+=("$ratio")
  ((trss > max_rss)) && max_rss=$trss
  printf '%5d %12d %12d %8s %14d %14d\n' "$r" $((t / 1000000)) $((p / 1000000)) "$ratio" "$trss" "$prss"
done

median=$(printf '%s\n' "${ratios[@]}" | bench_median)
limit_ms=$(for i in 1 2 3; do "$limit" "$size" | sed -n 's/^ns //p'; done | bench_median | awk '{ printf "%.0f", $1 / 1e6 }')
echo "loopback limit: $limit_ms ms"
rss_ratio=$(awk -v k="$max_rss" -v s="$size" 'BEGIN { printf "%.3f", k * 1024 / s }')
echo "median time ratio tarnis/plain: $median (target <= $time_target)"
echo "tarnis peak RSS: $max_rss KiB = ${rss_ratio}x the file (target <= $rss_target)"
ok=$(awk -v m="$median" -v r="$rss_ratio" -v tt="$time_target" -v rt="$rss_target" 'BEGIN { print (m <= tt && r <= rt) ? 1 : 0 }')
[ "$ok" = 1 ] || { echo "upload bench: target missed" >&2; exit 1; }
