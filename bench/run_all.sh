#!/usr/bin/env bash
# Runs every benchmark against its baseline and writes bench/RESULTS.md (machine, date, commit,
# one table per benchmark: ours, the baseline, the ratio, the target, pass or falls short); the
# same tables are printed at the end. `./run bench [--quick]` builds the default preset and calls
# this. Ratios are taken within one run, pair by pair, because absolute times on a shared machine
# vary; each figure is the median of the per-pair ratios.
#
# usage: bench/run_all.sh [BUILD_DIR] [--quick]
#   --quick  fewer rounds and smaller fan-out and reply sizes: a check in under two minutes
# Whole-process figures (peak resident set) are the programs' own VmHWM readings (what getrusage
# reports as ru_maxrss); times are wall-clock per run.
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

build=build
quick=0
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    -*) echo "usage: bench/run_all.sh [BUILD_DIR] [--quick]" >&2; exit 2 ;;
    *) build=$a ;;
  esac
done
build=$(cd "$build" && pwd) || { echo "run_all: no build folder $build" >&2; exit 2; }

targets=(fwpkg devsim bench_upload_tarnis bench_upload_plain bench_loopback_limit bench_fanout_host bench_fanout_devices
  bench_reply_source bench_replies_tarnis bench_replies_plain bench_idle_contexts bench_micro bench_siteupdater
  bench_site_devices)
build_start=$SECONDS
cmake --build "$build" --target "${targets[@]}" >/dev/null || { echo "run_all: building the benchmarks failed" >&2; exit 1; }

if ((quick)); then
  verify_rounds=3 upload_rounds=3 fan_rounds=2 fan_mib=1 fan_sizes=(1 16 256) reply_rounds=5 reply_count=20000
  idle_rounds=1 site_rounds=1
  micro_args=(--benchmark_repetitions=3 --benchmark_min_time=0.05)
else
  verify_rounds=9 upload_rounds=9 fan_rounds=3 fan_mib=1 fan_sizes=(1 16 64 256 1024) reply_rounds=7 reply_count=100000
  idle_rounds=3 site_rounds=3
  micro_args=(--benchmark_repetitions=7 --benchmark_min_time=0.2)
fi

build_seconds=$((SECONDS - build_start))
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_all.XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results"
: >"$results"

# Runs one benchmark script with its output shown and kept in $work/NAME.log.
run() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local start=$SECONDS
  "$@" 2>&1 | tee "$work/$name.log"
  echo "($name: $((SECONDS - start)) s)"
  durations+="$name $((SECONDS - start)) s, "
  return 0
}
durations=
verdict() { awk -v m="$1" -v t="$2" 'BEGIN { if (m == "" || m == "-") print "no result"; else print (m <= t) ? "pass" : "falls short" }'; }

# 1. Upload: the script's rows are "round tarnis_ms plain_ms ratio tarnis_rss plain_rss".
run upload bench/upload/run.sh "$build" "$upload_rounds"
rows=$(awk '$1 ~ /^[0-9]+$/ && NF == 6' "$work/upload.log")
if [ -n "$rows" ]; then
  ratio=$(awk '{ print $4 }' <<<"$rows" | bench_median)
  rss=$(awk '{ print $5 }' <<<"$rows" | sort -n | tail -n 1)
  rss_ratio=$(awk -v k="$rss" 'BEGIN { printf "%.3f", k / 65536 }')
  echo "RESULT|Upload (64 MiB, libtarnis.so vs writev sender)|wall time|$(awk '{ print $2 }' <<<"$rows" | bench_median) ms|$(awk '{ print $3 }' <<<"$rows" | bench_median) ms|$ratio|<= 1.10|$(verdict "$ratio" 1.10)" >>"$results"
  echo "RESULT|Upload (64 MiB, libtarnis.so vs writev sender)|uploader peak RSS vs file size|$((rss / 1024)) MiB|64 MiB (file)|$rss_ratio|<= 1.25|$(verdict "$rss_ratio" 1.25)" >>"$results"
  limit=$(sed -n 's/^loopback limit: \([0-9.]*\) ms$/\1/p' "$work/upload.log")
  if [ -n "$limit" ]; then
    ours=$(awk '{ print $2 }' <<<"$rows" | bench_median)
    echo "RESULT|Upload (64 MiB, libtarnis.so vs writev sender)|wall time vs the machine's limit (64 MiB from memory through loopback to a discarding reader)|$ours ms|$limit ms|$(awk -v a="$ours" -v b="$limit" 'BEGIN { printf "%.3f", a / b }')|no target|-" >>"$results"
  fi
else
  echo "RESULT|Upload (64 MiB, libtarnis.so vs writev sender)|wall time|-|-|-|<= 1.10|no result" >>"$results"
fi

# 2. Package verify: rows "round fwpkg_ms openssl_ms ratio".
run package_verify bench/package_verify/run.sh "$build" "$verify_rounds"
rows=$(awk '$1 ~ /^[0-9]+$/ && NF == 4' "$work/package_verify.log")
if [ -n "$rows" ]; then
  ratio=$(awk '{ print $4 }' <<<"$rows" | bench_median)
  ours=$(awk '{ print $2 }' <<<"$rows" | bench_median)
  echo "RESULT|Package verify (256 MiB, fwpkg vs openssl md5 + sha1)|wall time|$ours ms|$(awk '{ print $3 }' <<<"$rows" | bench_median) ms|$ratio|<= 1.15|$(verdict "$ratio" 1.15)" >>"$results"
  limit=$(sed -n 's/^openssl speed limit: \([0-9.]*\) ms (\(.*\))$/\1|\2/p' "$work/package_verify.log")
  if [ -n "$limit" ]; then
    echo "RESULT|Package verify (256 MiB, fwpkg vs openssl md5 + sha1)|wall time vs the machine's limit (md5 then sha1 at the openssl speed rates: ${limit#*|})|$ours ms|${limit%%|*} ms|$(awk -v a="$ours" -v b="${limit%%|*}" 'BEGIN { printf "%.3f", a / b }')|no target|-" >>"$results"
  fi
else
  echo "RESULT|Package verify (256 MiB, fwpkg vs openssl md5 + sha1)|wall time|-|-|-|<= 1.15|no result" >>"$results"
fi

# 3. Fan-out: RESULT and SIZE lines of its own.
run fanout bench/fanout/run.sh "$build" "$fan_rounds" "$fan_mib" "${fan_sizes[@]}"
grep '^RESULT|' "$work/fanout.log" >>"$results" || echo "RESULT|Fan-out (libbrevant.so)|time per device|-|-|-|<= 1.5|no result" >>"$results"
grep '^SIZE|' "$work/fanout.log" >"$work/sizes" || true
# The machine's limit next to the peak threads at the largest size: the threads a user may have.
last_size=$(tail -n 1 "$work/sizes" 2>/dev/null | cut -d'|' -f2)
peak=$(tail -n 1 "$work/sizes" 2>/dev/null | cut -d'|' -f5)
if [ -n "$peak" ] && [ "$peak" != "-" ]; then
  echo "RESULT|Fan-out (libbrevant.so, ${fan_mib} MiB each)|peak threads of the host at $last_size devices vs the machine's limit (threads per user)|$peak|$(ulimit -u)|$(awk -v a="$peak" -v b="$(ulimit -u)" 'BEGIN { printf "%.4f", a / b }')|no target|-" >>"$results"
fi

# 4. Replies.
run replies bench/replies/run.sh "$build" "$reply_rounds" "$reply_count"
grep '^RESULT|' "$work/replies.log" >>"$results" || echo "RESULT|Replies|time to the last reply|-|-|-|<= 1.5|no result" >>"$results"

# 5. Idle contexts.
run idle bench/idle/run.sh "$build" "$idle_rounds" 256 5
grep '^RESULT|' "$work/idle.log" >>"$results" || echo "RESULT|Idle contexts|resident memory per context|-|-|-|<= 64 KiB|no result" >>"$results"

# 6. The site updater's window: stalls of its GUI thread while 256 devices update, opening a
# 1,024-row site file, a scan of a /24 (no baseline: targets of their own).
run siteupdater bench/siteupdater/run.sh "$build" "$site_rounds"
grep '^RESULT|' "$work/siteupdater.log" >>"$results" ||
  echo "RESULT|Site updater window (Qt, offscreen)|longest stall of the GUI thread's event loop|-|-|-|< 50 ms|no result" >>"$results"

# 7. Micro-benchmarks: the medians of the repetitions.
run micro "$build/bin/bench_micro" "${micro_args[@]}" --benchmark_report_aggregates_only=true
awk '$1 ~ /_median$/ { n = $1; sub(/_median$/, "", n); print "MICRO|" n "|" $2 " " $3 "|" $4 " " $5 }' "$work/micro.log" >"$work/micro"

# The report.
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD -- . 2>/dev/null || commit="$commit (work tree with uncommitted changes)"
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run_all.sh ${build#"$PWD"/}$( ((quick)) && echo " --quick")\` (what \`./run bench\` runs on build/). Ratios are ours / baseline, the median of per-pair ratios taken in one run."
  echo
  echo "- Machine: $(uname -srm), $(nproc) CPUs ($cpu), $mem"
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Commit: $commit"
  echo "- Duration: ${durations}after ${build_seconds} s of building the benchmarks"
  echo "- Load average at the start: $load_at_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs: above $(nproc) the benchmarks shared the machine)"
  echo "- Mode: $( ((quick)) && echo quick || echo full) ($upload_rounds/$verify_rounds/$fan_rounds/$reply_rounds/$idle_rounds rounds, fan-out ${fan_sizes[*]} devices at $fan_mib MiB, $reply_count replies, 256 idle contexts)"
  echo
  # Closes a benchmark's table; the fan-out adds its per-size figures.
  close_group() {
    [ -n "$last" ] || return 0
    echo
    if [[ "$last" == Fan-out* ]] && [ -s "$work/sizes" ]; then
      echo "| devices | total ms | per device ms | peak threads (process) | peak threads (library) | host peak RSS KiB | succeeded | library threads per job | RSS per job KiB | address space per job MiB |"
      echo "|---|---|---|---|---|---|---|---|---|---|"
      while IFS='|' read -r _ n total per thr lib rss ok tpj rpj vpj; do
        echo "| $n | $total | $per | $thr | $lib | $rss | $ok | ${tpj:--} | ${rpj:--} | ${vpj:--} |"
      done <"$work/sizes"
      echo
      echo "Per job: beyond the host's figures with one job, over the jobs added. $(grep '^LIMITS|' "$work/fanout.log" | cut -d'|' -f2- | sed 's/^/Limits of the machine: /')."
      echo "One thread per connection costs little resident memory (the RSS per job above, its stack's touched pages and its buffers) but a thread and its stack reservation of address space each (the address space per job above, about 8 MiB of it the default thread stack): far inside this machine's limits at 1024 devices, the address space is what a 32-bit build runs out of first."
      echo
    fi
  }
  last=
  while IFS='|' read -r _ bench measure ours base ratio target verdict; do
    if [ "$bench" != "$last" ]; then
      close_group
      echo "## $bench"
      echo
      echo "| measure | ours | baseline | ratio | target | result |"
      echo "|---|---|---|---|---|---|"
      last=$bench
    fi
    echo "| $measure | $ours | $base | $ratio | $target | $verdict |"
  done <"$results"
  close_group
  echo "## Micro-benchmarks (Google Benchmark, median of repetitions; no baseline, no target)"
  echo
  echo "| benchmark | wall time | CPU time |"
  echo "|---|---|---|"
  while IFS='|' read -r _ name t c; do echo "| $name | $t | $c |"; done <"$work/micro"
} >"$work/RESULTS.md"
cp "$work/RESULTS.md" bench/RESULTS.md
echo
echo "=== results (bench/RESULTS.md)"
cat bench/RESULTS.md
