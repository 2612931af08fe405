#!/usr/bin/env bash
# Whole-process benchmark of `fwpkg verify` on a 256 MiB package against
# `openssl dgst -md5` followed by `openssl dgst -sha1` on the same file.
#
# usage: bench/package_verify/run.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  build tree holding bin/fwpkg (default: build)
#   ROUNDS     measured rounds (default: 9)
#
# Each round times both sides once, in alternating order, with the file in the page cache; the
# figure is the median of the per-round ratios fwpkg / openssl. Exits 1 when it is above the
# target of 1.15. The machine's limit is printed next to it: the time the package's bytes take
# through md5 and then sha1 at the rates `openssl speed` measures on 16 KiB blocks (digests
# alone, no file reading), as "openssl speed limit: N ms (md5 X MB/s, sha1 Y MB/s)". Not part of
# the test suite: it needs a quiet machine and about 1 GiB of disk.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-build}
rounds=${2:-9}
target=1.15
fwpkg="$build/bin/fwpkg"
bench_init package_verify
bench_require "build the fwpkg target first" "$fwpkg"
command -v openssl >/dev/null || { echo "package_verify: openssl not found" >&2; exit 2; }

# Four random components of 64 MiB make a package of 256 MiB and a few hundred bytes.
for i in 1 2 3 4; do
  head -c $((64 << 20)) /dev/urandom >"$work/component$i.bin"
done
"$fwpkg" create "$work/package.pkg" --component "$work/component1.bin" --component "$work/component2.bin" \
  --component "$work/component3.bin" --component "$work/component4.bin" --field bench=package_verify >/dev/null
rm -f "$work"/component*.bin
pkg="$work/package.pkg"
echo "package: $(stat -c %s "$pkg") bytes"

run_fwpkg() { "$fwpkg" verify "$pkg" >/dev/null; }
run_openssl() { openssl dgst -md5 "$pkg" >/dev/null && openssl dgst -sha1 "$pkg" >/dev/null; }
time_ns() {
  local start end
  start=$(now_ns)
  "$@"
  end=$(now_ns)
  echo $((end - start))
}

# Warm the page cache and both programs.
run_fwpkg
run_openssl

ratios=()
printf '%5s %12s %12s %8s\n' round "fwpkg ms" "openssl ms" ratio
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    f=$(time_ns run_fwpkg)
    o=$(time_ns run_openssl)
  else
    o=$(time_ns run_openssl)
    f=$(time_ns run_fwpkg)
  fi
  ratio=$(awk -v f="$f" -v o="$o" 'BEGIN { printf "%.3f", f / o }')
  ratios+=("$ratio")
  printf '%5d %12.1f %12.1f %8s\n' "$r" "$(awk -v n="$f" 'BEGIN { print n / 1e6 }')" \
    "$(awk -v n="$o" 'BEGIN { print n / 1e6 }')" "$ratio"
done

median=$(printf '%s\n' "${ratios[@]}" | bench_median)
# Rates in 1000-byte units per second, from the last line of each table.
speed() { openssl speed -seconds 1 -bytes 16384 -evp "$1" 2>/dev/null | awk -v a="$1" '$1 == a { sub(/k$/, "", $2); print $2 }'; }
md5=$(speed md5) sha1=$(speed sha1)
bytes=$(stat -c %s "$pkg")
if [ -n "$md5" ] && [ -n "$sha1" ]; then
  awk -v b="$bytes" -v m="$md5" -v s="$sha1" 'BEGIN { printf "openssl speed limit: %.1f ms (md5 %.0f MB/s, sha1 %.0f MB/s)\n", (b / (m * 1000) + b / (s * 1000)) * 1000, m / 1000, s / 1000 }'
fi
echo "median ratio fwpkg verify / (openssl md5 + sha1): $median (target <= $target)"
awk -v m="$median" -v t="$target" 'BEGIN { exit !(m <= t) }'
