#!/usr/bin/env bash
# The 64-bit MSI installer under wine64, as an administrator would use it, in a fresh wine prefix
# of its own (booted once), with the packages made as ./run package makes them (signed with a
# throwaway certificate, its password from a file):
#  1. silent installation: the programs, the DLLs and the texts in C:\Program Files\Device tools,
#     no development files (an optional feature); each Start-menu entry in the installer's
#     Start-menu folder, pointing at its program, with the program's icon; fwupdate.exe
#     --version from the installed folder gives the version; one uninstall entry with the
#     version, the publisher and the product's icon; the installed programs are signed;
#  2. a second build with a higher version over it, with every feature: still one entry, with
#     the new version, the new build's files, the development files too;
#  3. the first build again: refused with the message, the second stays;
#  4. silent removal: no file, Start-menu entry or registry key of the product left.
#
# usage: windows_installer.sh SETTINGS SHORTCUT_TARGET_EXE   (BUILD/install/windows-settings.sh)
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
shortcut_target=$2
start=$SECONDS
fail() { echo "windows installer: $*" >&2; exit 1; }
[ -n "$emulator" ] || fail "no emulator in this build"
wine=$emulator
wineserver=$(dirname "$wine")/wineserver

work=$(mktemp -d "${TMPDIR:-/tmp}/windows-installer.XXXXXX")
# Wine's output always goes to files: its helper processes would hold a pipe open.
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No menu entries of the Linux desktop for what the installer puts in the Start menu, no Mono
# or Gecko installers at boot.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The packages, signed; the second build: the same files with a README of its own, one patch
# version higher.
# shellcheck source=tests/install/test_certificate.sh
source "$(dirname "$0")/test_certificate.sh"
make_test_certificate "$work" "$product" || fail "no test certificate"
DT_SIGN_PKCS12=$work/cert.p12 DT_SIGN_PASSWORD_FILE=$work/password \
  bash "$build/install/make-packages.sh" "$work/out" || fail "the packages were not made"
first=$work/out/$package_name.msi
IFS=. read -r major minor patch <<<"$version"
newer_version=$major.$minor.$((patch + 1))
mkdir "$work/newer"
(cd "$work/newer" && cmake -E tar xf "$work/out/$package_name.zip") || fail "cannot unpack the archive"
printf 'The second build, %s.\r\n' "$newer_version" >>"$work/newer/$package_name/README.txt"
second=$work/out/newer.msi
bash "$build/install/make-msi.sh" "$work/newer/$package_name" "$newer_version" "$second"

# The prefix: a persistent server first (a server started by wineboot would end soon after it).
made=$SECONDS
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1 || fail "wineserver did not start"
"$wine" wineboot -i </dev/null >"$work/boot.log" 2>&1 || { cat "$work/boot.log" >&2; fail "wineboot failed"; }
booted=$SECONDS
drive_c=$WINEPREFIX/drive_c
folder="$drive_c/Program Files/$product"

# unix_path WINDOWS_PATH: the file of a C: path in the prefix.
unix_path() { local p=${1//\\//}; echo "$drive_c/${p#C:/}"; }
# msiexec LOG ARGS...: runs msiexec in the packages' folder, its log in the work folder; its exit
# code.
msiexec() {
  local log=$1
  shift
  (cd "$work/out" && "$wine" msiexec "$@" /l*v "..\\$log" </dev/null >"$work/msiexec.out" 2>&1)
}
# product_code MSI: the product code the installer gives itself.
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
# packed GUID: the form under which Windows Installer files a code in the registry.
packed() {
  local g=${1//[\{\}-]/} out="" i
  out=$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")
  for ((i = 16; i < 32; i += 2)); do out+=${g:i+1:1}${g:i:1}; done
  echo "$out"
}
# The uninstall entries of the product, as "CODE DisplayVersion Publisher" lines.
uninstall_entries() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    </dev/null >"$work/uninstall.txt" 2>&1 || true
  tr -d '\r' <"$work/uninstall.txt" | awk -v name="$msi_product_name" '
    /^HKEY_/ { if (shown == name) print code, ver, pub; n = split($0, p, "\\"); code = p[n]; shown = ver = pub = "" }
    $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); shown = $0 }
    $1 == "DisplayVersion" { ver = $3 }
    $1 == "Publisher" { sub(/^ *Publisher +REG_SZ +/, ""); gsub(/ /, "_"); pub = $0 }
    END { if (shown == name) print code, ver, pub }'
}

first_code=$(product_code "$first")
second_code=$(product_code "$second")
upgrade_code=$(msiinfo export "$first" Property | tr -d '\r' | awk -F'\t' '$1 == "UpgradeCode" { print $2 }')
[ "$first_code" != "$second_code" ] || fail "the two builds have the same product code"

# 1. Silent installation, default features.
msiexec install.log /i "$(basename "$first")" /qn || fail "msiexec /i failed ($?)"
mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$work/out/$package_name.zip")
shipped=$work/zip/$package_name
(cd "$shipped" && for file in README.txt LICENSE.txt bin/*; do
  cmp -s "$file" "$folder/$file" || fail "not installed as shipped: $file"
done)
[ ! -e "$folder/include" ] && [ ! -e "$folder/lib" ] || fail "the development files were installed without being asked for"
osslsigncode verify -CAfile "$work/cert.pem" -in "$folder/bin/fwupdate.exe" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; fail "the installed fwupdate.exe carries no valid signature"; }
"$wine" "$folder/bin/fwupdate.exe" --version </dev/null >"$work/version.out" 2>&1 ||
  { cat "$work/version.out" >&2; fail "the installed fwupdate.exe --version failed"; }
[ "$(tr -d '\r' <"$work/version.out")" = "fwupdate $version" ] ||
  fail "the installed fwupdate.exe --version says '$(cat "$work/version.out")'"

# The Start-menu folder the installer chose (per machine; wine 8 puts it in the user's Start menu).
menu=$(tr -d '\r' <"$work/install.log" | sed -n 's/^Property(S): ProgramMenuDir = //p' | tail -n 1)
[[ "$menu" == *'\Start Menu\Programs\'"$msi_product_name"'\' ]] || fail "Start-menu folder '$menu'"
for entry in "${start_menu[@]}"; do
  program=${entry%%|*} name=${entry#*|}
  link="$menu$name.lnk"
  [ -f "$(unix_path "$link")" ] || fail "no Start-menu entry '$name' ($link)"
  "$wine" "$shortcut_target" "$link" </dev/null >"$work/link.out" 2>&1 ||
    { cat "$work/link.out" >&2; fail "cannot read $link"; }
  target=$(tr -d '\r' <"$work/link.out" | sed -n 's/^target: //p')
  icon=$(tr -d '\r' <"$work/link.out" | sed -n 's/^icon: //p')
  [ "$target" = "C:\\Program Files\\$product\\bin\\$program.exe" ] || fail "'$name' points at '$target'"
  [[ "$icon" == *"\\$program.exe,0" ]] && [ -f "$(unix_path "${icon%,0}")" ] || fail "'$name' has the icon '$icon'"
  cmp -s "$(unix_path "${icon%,0}")" "$shipped/bin/$program.exe" || fail "the icon of '$name' is not $program.exe's"
done

entries=$(uninstall_entries)
[ "$entries" = "$first_code $version $(tr ' ' _ <<<"$product")" ] || fail "uninstall entries: '$entries'"
"$wine" reg query "HKLM\\Software\\Classes\\Installer\\Products\\$(packed "$first_code")" /v ProductIcon \
  </dev/null >"$work/icon.txt" 2>&1 || fail "the product has no icon"
product_icon=$(tr -d '\r' <"$work/icon.txt" | sed -nE 's/^ *ProductIcon +REG_SZ +//p')
[ -f "$(unix_path "$product_icon")" ] || fail "the product's icon '$product_icon' is not there"
echo "installed: ${#start_menu[@]} Start-menu entries, fwupdate.exe --version $version, one uninstall entry"

# 2. The newer build over it, with every feature.
msiexec upgrade.log /i "$(basename "$second")" /qn ADDLOCAL=ALL || fail "the upgrade failed ($?)"
entries=$(uninstall_entries)
[ "$entries" = "$second_code $newer_version $(tr ' ' _ <<<"$product")" ] || fail "after the upgrade: '$entries'"
cmp -s "$work/newer/$package_name/README.txt" "$folder/README.txt" || fail "the upgrade left the old README.txt"
(cd "$shipped" && for file in include/* lib/*; do
  cmp -s "$file" "$folder/$file" || fail "the development file $file is not installed"
done)
echo "upgraded to $newer_version: one entry, the new files, the development files"

# 3. The older build is refused.
status=0
msiexec downgrade.log /i "$(basename "$first")" /qn || status=$?
# 1603, installation failed; wine hands it on to Linux in the 8 bits of an exit status (67).
[ "$status" = $((1603 % 256)) ] || fail "installing the older build over the newer ended with $status, not 1603"
# The newer product was found and the launch condition that carries the message stopped the
# installation (wine's log leaves out the message itself; the table check has it).
log=$(tr -d '\r' <"$work/downgrade.log")
grep -qx "Property(S): WIX_DOWNGRADE_DETECTED = $second_code" <<<"$log" &&
  grep -q "LaunchConditions. Return value 0" <<<"$log" || fail "the downgrade was not stopped by its launch condition"
[ "$(uninstall_entries)" = "$entries" ] || fail "the refused downgrade changed the entries: '$(uninstall_entries)'"
echo "the older build is refused: the newer one found, the launch condition stopped the installation"

# 4. Silent removal: nothing of the product stays.
msiexec remove.log /x "$(basename "$second")" /qn || fail "msiexec /x failed ($?)"
[ ! -e "$folder" ] || fail "left after the removal: $(cd "$folder" && find . | head)"
[ ! -e "$(unix_path "$menu")" ] || fail "the Start-menu folder is left: $menu"
for code in "$first_code" "$second_code"; do
  [ ! -e "$drive_c/windows/Installer/$code" ] || fail "the installer's copy of the icons is left"
done
# The registry, written out when the server ends.
"$wineserver" -k </dev/null >/dev/null 2>&1 || true
"$wineserver" -w </dev/null >/dev/null 2>&1 || true
for key in "$first_code" "$second_code" "$upgrade_code" "$(packed "$first_code")" "$(packed "$second_code")" \
  "$(packed "$upgrade_code")" "$msi_product_name"; do
  if grep -F -i -l -- "${key//[\{\}]/}" "$WINEPREFIX"/*.reg >/dev/null; then
    grep -F -i -n -- "${key//[\{\}]/}" "$WINEPREFIX"/*.reg | head -n 5 >&2
    fail "the registry still holds '$key'"
  fi
done
echo "removed: no file, Start-menu entry or registry key left"
echo "the installer test took $((SECONDS - start)) s: packages $((made - start)) s, wine prefix $((booted - made)) s, install, upgrade, downgrade and removal $((SECONDS - booted)) s"
