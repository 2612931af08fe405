#!/usr/bin/env bash
# The main job, end to end on loopback: two simulated devices (a type-2 device that takes the
# firmware on its update port, a type-1 device that takes it on its upgrade port), a firmware
# file wrapped in a package and taken out again with fwpkg, `fwupdate update` against each
# device, and then the site updater's window run unattended over both devices (the Qt window, on
# Qt's offscreen platform on a machine without a display; with a Windows build, siteupdater.exe
# under wine). Exits 0 only when every update succeeded and each device stored exactly the
# firmware.
#
# usage: tools/demo.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#   BUILD_DIR          default build; devsim (and the tools) are in BUILD_DIR/bin
#   WINDOWS_BUILD_DIR  with it, fwpkg.exe, fwupdate.exe and siteupdater.exe of that Windows build
#                      run instead, through $WINE (default wine64), against the same simulated
#                      devices
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
BIN=$BUILD/bin
WINDOWS_BUILD=${2:-}
TYPE2_ADDR=127.0.0.2
TYPE1_ADDR=127.0.0.3
DEMO=${WINDOWS_BUILD:-$BUILD}/demo
USER_ID=admin
# The simulated devices' account (devsim's default); handed to fwupdate through the environment.
export DEMO_DEVICE_PASSWORD=admin

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

# The tools, native or Windows programs; paths handed to them are relative to the tree's root.
if [ -n "$WINDOWS_BUILD" ]; then
  WINE=${WINE:-wine64}
  for prog in fwupdate fwpkg siteupdater; do
    [ -f "$WINDOWS_BUILD/bin/$prog.exe" ] || fail "$WINDOWS_BUILD/bin/$prog.exe is missing (./run build win64 builds it)"
  done
  fwpkg() { "$WINE" "$WINDOWS_BUILD/bin/fwpkg.exe" "$@"; }
  fwupdate() { "$WINE" "$WINDOWS_BUILD/bin/fwupdate.exe" "$@"; }
  siteupdater() { "$WINE" "$WINDOWS_BUILD/bin/siteupdater.exe" "$@"; }
else
  for prog in fwupdate fwpkg; do
    [ -x "$BIN/$prog" ] || fail "$BIN/$prog is missing (./run build builds it)"
  done
  fwpkg() { "$BIN/fwpkg" "$@"; }
  fwupdate() { "$BIN/fwupdate" "$@"; }
  # Without a display, on Qt's offscreen platform; Qt's notes about that are left out.
  siteupdater() {
    local platform=${QT_QPA_PLATFORM:-}
    [ -n "$platform" ] || [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || platform=offscreen
    QT_QPA_PLATFORM=$platform "$BIN/siteupdater" "$@" 2>&1 | grep -v -e '^QStandardPaths:' -e 'propagateSizeHints'
    return "${PIPESTATUS[0]}"
  }
fi
[ -x "$BIN/devsim" ] || fail "$BIN/devsim is missing (./run build builds it)"

rm -rf "$DEMO"
mkdir -p "$DEMO" || fail "cannot create $DEMO"

SIM_PIDS=()
stop_devices() {
  local pid
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${SIM_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  SIM_PIDS=()
}
trap stop_devices EXIT
trap 'exit 130' INT TERM

# Starts one devsim and waits (at most 10 s) for its "ready" line; its lines go to NAME.out.
start_device() {
  local name=$1
  shift
  local fifo=$DEMO/$name.fifo
  mkfifo "$fifo" || return 1
  "$BIN/devsim" "$@" >"$fifo" 2>"$DEMO/$name.err" &
  SIM_PIDS+=("$!")
  local line
  exec 3<"$fifo"
  : >"$DEMO/$name.out"
  while IFS= read -r -t 10 line <&3; do
    printf '%s\n' "$line" >>"$DEMO/$name.out"
    if [ "$line" = ready ]; then
      exec 3<&-
      rm -f "$fifo"
      return 0
    fi
  done
  exec 3<&-
  rm -f "$fifo"
  cat "$DEMO/$name.err" >&2
  return 1
}

say "starting two simulated devices"
start_device type2 --type 2 --bind "$TYPE2_ADDR" --rtsp-port -1 --upgrade-port -1 --storage "$DEMO/device-type2" ||
  fail "the type-2 device did not start on $TYPE2_ADDR"
start_device type1 --type 1 --bind "$TYPE1_ADDR" --rtsp-port -1 --update-port -1 --upgrade-port 4004 \
  --storage "$DEMO/device-type1" || fail "the type-1 device did not start on $TYPE1_ADDR (upgrade port 4004 in use?)"
sed 's/^/  type-2 device: /' "$DEMO/type2.out"
sed 's/^/  type-1 device: /' "$DEMO/type1.out"
TYPE2_URL="http://$(awk '$1 == "http" { print $2 }' "$DEMO/type2.out")/"
TYPE1_URL="http://$(awk '$1 == "http" { print $2 }' "$DEMO/type1.out")/"

say "making a firmware file and a package"
head -c 1048576 /dev/urandom >"$DEMO/firmware.bin" || fail "cannot write the firmware file"
fwpkg create "$DEMO/firmware.pkg" --component "$DEMO/firmware.bin" --field model=DEMO-CAM --field version=3.60 ||
  fail "fwpkg create failed"
fwpkg list "$DEMO/firmware.pkg" || fail "fwpkg list failed"
fwpkg verify "$DEMO/firmware.pkg" || fail "the package is not whole"
fwpkg extract "$DEMO/firmware.pkg" 0 -o "$DEMO/image.bin" || fail "fwpkg extract failed"

update_device() {
  local label=$1 url=$2
  say "fwupdate update $url ($label)"
  fwupdate update "$url" --user "$USER_ID" --password-env DEMO_DEVICE_PASSWORD \
    --file "$DEMO/image.bin" --log "$DEMO/update.log" --timeout 30
  local rc=$?
  echo "fwupdate exit status: $rc"
  return "$rc"
}

status=0
update_device "type-2 device, upload road" "$TYPE2_URL" || status=1
update_device "type-1 device, upgrade road" "$TYPE1_URL" || status=1

# The same site in the window, as an installer's script would run it: open the site file, press
# "Update all", leave with the exit status `fwupdate batch` would give.
say "siteupdater: both devices again, in the site updater's window, unattended"
printf 'url,user,password\n%s,%s,env:DEMO_DEVICE_PASSWORD\n%s,%s,env:DEMO_DEVICE_PASSWORD\n' \
  "$TYPE2_URL" "$USER_ID" "$TYPE1_URL" "$USER_ID" >"$DEMO/site.csv"
[ -n "$WINDOWS_BUILD" ] || [ -x "$BIN/siteupdater" ] || fail "$BIN/siteupdater is missing (./run build builds it)"
siteupdater "$DEMO/site.csv" --firmware "$DEMO/image.bin" --update-all --exit-when-done \
  --report "$DEMO/site-report.json"
rc=$?
echo "siteupdater exit status: $rc (report: $DEMO/site-report.json)"
[ "$rc" -eq 0 ] || status=1

say "what the devices stored"
want=$(md5sum <"$DEMO/firmware.bin" | cut -d' ' -f1)
for kind in type2 type1; do
  stored=$(ls "$DEMO/device-$kind"/*.bin 2>/dev/null | head -n 1)
  if [ -z "$stored" ]; then
    echo "  $kind device: no firmware stored"
    status=1
    continue
  fi
  got=$(md5sum <"$stored" | cut -d' ' -f1)
  size=$(stat -c %s "$stored")
  if [ "$got" = "$want" ]; then
    echo "  $kind device: $stored ($size bytes, MD5 $got) matches the firmware file"
  else
    echo "  $kind device: $stored ($size bytes, MD5 $got) DOES NOT match the firmware file (MD5 $want)"
    status=1
  fi
done

say "stopping the simulated devices"
stop_devices
if [ "$status" -eq 0 ]; then
  echo "demo: both devices updated"
else
  echo "demo: FAILED (see above)" >&2
fi
exit "$status"
