#!/usr/bin/env bash
# Pictures of the two Windows window programs at a given display resolution, under wine: the
# setup dialog (lorimet.exe's view, connected to the simulator) and the site updater after a mixed
# run, each from its own test program in a fresh wine prefix whose LogPixels is set to DPI.
#
# usage: tools/windows_dpi_pictures.sh DPI OUT_DIR [WIN64_BUILD] [NATIVE_BUILD]
#   defaults: build-win64 (built, with its tests) and build (devsim-host built)
# Writes OUT_DIR/lorimet-DPIdpi.bmp and OUT_DIR/siteupdater-DPIdpi.bmp; exits non-zero when a test
# fails or a picture is missing. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
dpi=${1:?usage: tools/windows_dpi_pictures.sh DPI OUT_DIR [WIN64_BUILD] [NATIVE_BUILD]}
out=${2:?usage: tools/windows_dpi_pictures.sh DPI OUT_DIR [WIN64_BUILD] [NATIVE_BUILD]}
win=$(realpath "${3:-build-win64}")
native=$(realpath "${4:-build}")
[[ "$dpi" =~ ^[0-9]+$ ]] || { echo "windows_dpi_pictures: DPI must be a number" >&2; exit 2; }
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
wine_dir=/usr/lib/wine
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX" "$work/lorimet" "$work/site"

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  bash tests/common/devsim_host.sh stop "$work/host.address" >/dev/null 2>&1 || true
  "$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true
  "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
read -r -t 30 display <"$fifo" || { echo "windows_dpi_pictures: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# A booted prefix with the dialogs' font links (as ./run sets them up) and the resolution; the
# server is restarted so that the programs start with the setting in place.
"$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1
"$wine_dir/wine64" wineboot -i </dev/null >/dev/null 2>&1
for face in "MS Sans Serif" "MS Shell Dlg" "Tahoma"; do
  "$wine_dir/wine64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "$face" /t REG_MULTI_SZ /d "NanumGothic.ttf,NanumGothic" /f </dev/null >/dev/null 2>&1
done
"$wine_dir/wine64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
"$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true
"$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
"$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1

bash tests/common/devsim_host.sh start "$native/bin/devsim-host" "$work/host.address" >/dev/null
export DEVSIM_HOST_FILE="$work/host.address"
status=0
(cd "$work/lorimet" && timeout 120 "$wine_dir/wine64" "$win/bin/dialog_win32_tests.exe" \
  --gtest_filter=NativeView.FlowAgainstTheDevice) >"$work/lorimet.log" 2>&1 || status=1
(cd "$work/site" && SITEUPDATER_SCREENSHOT=siteupdater.bmp timeout 180 "$wine_dir/wine64" \
  "$win/bin/siteupdater_win32_run_tests.exe" --gtest_filter=Win32Run.NotificationsAreMessagesSentToTheWindowOnItsThread) \
  >"$work/site.log" 2>&1 || status=1
cp "$work/lorimet/lorimet-windows-connected.bmp" "$out/lorimet-${dpi}dpi.bmp" 2>/dev/null || status=1
cp "$work/site/siteupdater.bmp" "$out/siteupdater-${dpi}dpi.bmp" 2>/dev/null || status=1
if [ "$status" -ne 0 ]; then
  tail -n 20 "$work/lorimet.log" "$work/site.log" >&2
  echo "windows_dpi_pictures: a test failed or a picture is missing" >&2
  exit 1
fi
ls "$out/lorimet-${dpi}dpi.bmp" "$out/siteupdater-${dpi}dpi.bmp"
