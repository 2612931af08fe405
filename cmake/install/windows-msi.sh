#!/usr/bin/env bash
# Makes the MSI installer of a Windows build with wixl (Debian's msitools) from a folder of
# installed files (what the ZIP archive holds under its top folder). The build runs it through
# BUILD/install/make-msi.sh, which gives the build's settings (BUILD/install/windows-settings.sh:
# the WiX source, the table changes, the architecture).
#
# usage: windows-msi.sh SETTINGS STAGE VERSION OUT.msi
#   STAGE    the folder of installed files (README.txt, bin/, include/, lib/)
#   VERSION  the product version, MAJOR.MINOR.PATCH (at most 255.255.65535)
set -euo pipefail
fail() { echo "windows-msi: $*" >&2; exit 1; }
[ $# -eq 4 ] || fail "usage: windows-msi.sh SETTINGS STAGE VERSION OUT.msi"
# shellcheck source=/dev/null
source "$1"
stage=$2 version=$3 out=$4
wxs=$msi_source sql=$msi_sql arch=$msi_arch

command -v wixl >/dev/null || fail "wixl not found (Debian package wixl; ./run package installs it)"
command -v msibuild >/dev/null || fail "msibuild not found (Debian package msitools; ./run package installs it)"
[ -f "$wxs" ] || fail "no WiX source $wxs"
[ -d "$stage/bin" ] || fail "$stage holds no installed files (no bin/)"
# Windows Installer compares the first three fields: at most 255, 255 and 65535.
[[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fail "version '$version' is not MAJOR.MINOR.PATCH"
((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 && BASH_REMATCH[3] <= 65535)) ||
  fail "version '$version' is past what Windows Installer compares (255.255.65535)"

out=$(realpath -m "$out")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -f "$out"
# wixl takes the files' paths relative to the folder it runs in.
if ! (cd "$stage" && wixl --arch "$arch" --define Version="$version" --output "$out" "$wxs") >"$log" 2>&1 ||
  [ ! -s "$out" ]; then
  cat "$log" >&2
  fail "wixl could not make $out"
fi

# What WiX would put in the tables and wixl cannot: the build's changes (settings: msi_sql, one
# query a line), and a rebuild of the same version replacing the installed one too (WiX's
# AllowSameVersionUpgrades): the row that finds older versions also finds the same one. Its
# attributes are part of the row's key, so that row is made anew.
queries=()
while IFS= read -r query; do
  [ -z "$query" ] || queries+=(-q "$query")
done <"$sql"
row=$(msiinfo export "$out" Upgrade | tr -d '\r' | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED"')
[ -n "$row" ] || fail "$out: no Upgrade row for WIX_UPGRADE_DETECTED"
# (Tabs would run together as separators of read: empty fields are kept with another one.)
IFS='|' read -r code _ max _ attributes _ <<<"${row//$'\t'/|}"
queries+=(-q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'")
queries+=(-q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) \
VALUES ('$code', '$max', $((attributes | 512)), 'WIX_UPGRADE_DETECTED')")
msibuild "$out" "${queries[@]}" >"$log" 2>&1 || { cat "$log" >&2; fail "could not change the tables of $out"; }
