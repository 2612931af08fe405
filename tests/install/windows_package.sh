#!/usr/bin/env bash
# The Windows packages of a build, made as ./run package makes them (BUILD/install/make-packages.sh)
# and signed with a throwaway certificate made here:
#  - the ZIP archive holds exactly the files its README.txt lists under "Contents";
#  - README.txt and LICENSE.txt have Windows line ends;
#  - each DLL exports exactly the names of its .def file;
#  - every program and DLL carries its version resource (read back with windres from the files
#    themselves): the project's version, its own file name, a description, the product's name,
#    the company and the copyright;
#  - every program and DLL and the MSI carry an Authenticode signature that osslsigncode verifies
#    against the certificate;
#  - the MSI holds the ZIP's files byte for byte (msiextract), in the program-files folder of the
#    build's architecture, and its tables (msiinfo) say: per machine, the fixed upgrade code, a
#    newer or same version replaces and an older one is refused with a message, the old product
#    removed before the new files come, the features Programs (always) and Development
#    (optional), the programs' file versions, a Start-menu entry with its icon for each program
#    that has one, the uninstall entry's icon;
#  - C programs built with the Windows compiler against the archive's headers and import
#    libraries alone (no build-tree path) run from the archive's bin/ folder, where brevant.dll
#    finds tarnis.dll, cantle.dll and ipmestral.dll (when an emulator can run them);
#  - the programs of the archive answer --version.
#
# usage: windows_package.sh SETTINGS   (BUILD/install/windows-settings.sh; ./run package and the
#                                       test windows_package run it)
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
fail() { echo "windows package: $*" >&2; exit 1; }

# The upgrade codes never change: a new one would install beside the old product instead of
# replacing it.
declare -A upgrade_codes=([win32]='{4846E5FF-6452-412A-8C4A-EB28B0912D7E}' [win64]='{2B4E3FFA-BAF6-4208-94F5-5014C42FFC35}')

work=$(mktemp -d "${TMPDIR:-/tmp}/windows-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A throwaway code-signing certificate, its password given in the environment (the installer
# test gives it in a file: each way is taken by one of them).
# shellcheck source=tests/install/test_certificate.sh
source "$(dirname "$0")/test_certificate.sh"
make_test_certificate "$work" "$product" || fail "no test certificate"

DT_SIGN_PKCS12=$work/cert.p12 DT_SIGN_PASSWORD=$(cat "$work/password") \
  bash "$build/install/make-packages.sh" "$work/out" || fail "the packages were not made"
zip=$work/out/$package_name.zip msi=$work/out/$package_name.msi
[ -f "$zip" ] && [ -f "$msi" ] || fail "no $package_name.zip and .msi"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
root=$work/unpacked/$package_name
[ -d "$root" ] || fail "the archive has no top folder $package_name/"

# Exactly the listed files: the lines of the Contents section that name a file (two blanks,
# then a path without blanks).
listed=$(sed -n '/^Contents/,/^Installing/p' "$root/README.txt" | tr -d '\r' |
  sed -nE 's/^  ([A-Za-z0-9_./-]+\.[A-Za-z0-9]+)( .*)?$/\1/p' | sort)
found=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
if [ "$listed" != "$found" ]; then
  diff <(echo "$listed") <(echo "$found") | sed 's/^</  only in the README: /; s/^>/  only in the archive: /' |
    grep '^  only' >&2 || true
  fail "the archive and the README's Contents list differ"
fi
echo "the archive holds the $(echo "$found" | wc -l) files its README lists"

for text in README.txt LICENSE.txt; do
  lines=$(wc -l <"$root/$text")
  crlf=$(grep -c $'\r$' "$root/$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
done

for def in "$root"/lib/*.def; do
  dll=$root/bin/$(basename "$def" .def).dll
  cmake -DOBJDUMP="$objdump" -DDLL="$dll" -DDEF="$def" -P "$source_root/cmake/CheckExports.cmake" >/dev/null ||
    fail "$(basename "$dll") does not export exactly the names of $(basename "$def")"
done
echo "each DLL exports exactly its .def file's names"

# The version resource of each program and DLL, decompiled by windres into resource script text
# (rc); value NAME gives one of its texts.
value() { sed -nE "s/^ *VALUE \"$1\", \"(.*)\"$/\1/p" <<<"$rc"; }
for file in "$root"/bin/*.exe "$root"/bin/*.dll; do
  base=$(basename "$file")
  rc=$("$rc_compiler" -i "$file" -O rc 2>/dev/null | tr -d '\r') || fail "$base: windres cannot read its resources"
  quad=${file_version//./, }
  grep -qx " FILEVERSION $quad" <<<"$rc" && grep -qx " PRODUCTVERSION $quad" <<<"$rc" ||
    fail "$base: no version resource with the numbers $file_version"
  [ "$(value FileVersion)" = "$version" ] && [ "$(value ProductVersion)" = "$version" ] ||
    fail "$base: FileVersion '$(value FileVersion)', ProductVersion '$(value ProductVersion)', not $version"
  [ "$(value OriginalFilename)" = "$base" ] || fail "$base: OriginalFilename is '$(value OriginalFilename)'"
  [ "$(value ProductName)" = "$product" ] && [ "$(value CompanyName)" != "" ] ||
    fail "$base: ProductName '$(value ProductName)', CompanyName '$(value CompanyName)'"
  [ -n "$(value FileDescription)" ] && [[ "$(value LegalCopyright)" == Copyright* ]] ||
    fail "$base: no description or copyright"
done
echo "every program and DLL carries the version resource of $version"

# verify FILE...: each carries a signature of the test certificate.
verify() {
  local file
  for file in "$@"; do
    osslsigncode verify -CAfile "$work/cert.pem" -in "$file" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log" >&2; fail "$(basename "$file"): no valid signature"; }
  done
}
verify "$root"/bin/*.exe "$root"/bin/*.dll "$msi"
echo "every program and DLL and the installer are signed"

# The installer's files are the archive's, in the program-files folder of the architecture.
case $flavour in
  win64) program_files=ProgramFiles64Folder template='x64;1033' ;;
  *) program_files=ProgramFilesFolder template='Intel;1033' ;;
esac
mkdir "$work/extracted"
(cd "$work/extracted" && msiextract "$msi" >/dev/null) || fail "msiextract cannot read $msi"
installed=$(find "$work/extracted" -type d -name "$product" | head -n 1)
[ -n "$installed" ] || fail "the installer has no folder '$product'"
diff -r "$root" "$installed" >&2 || fail "the installer's files differ from the archive's"
verify "$installed"/bin/*.exe "$installed"/bin/*.dll
echo "the installer holds the archive's $(echo "$found" | wc -l) files, byte for byte"

# table NAME: the rows of one table of the installer (three header lines left out), tabs
# between the fields. (msiinfo writes the streams of a table, the icons, into the current folder.)
table() { (cd "$work" && msiinfo export "$msi" "$1") | tr -d '\r' | tail -n +4; }
# row NAME KEY: the row of table NAME whose first field is KEY.
row() { table "$1" | awk -F'\t' -v key="$2" '$1 == key'; }
expect_row() {
  [ "$(row "$1" "$2")" = "$3" ] || fail "table $1, row $2: '$(row "$1" "$2" | tr '\t' '|')', not '$(tr '\t' '|' <<<"$3")'"
}
T=$'\t'

msiinfo suminfo "$msi" | grep -qx "Template: $template" || fail "the installer is not for $template"
expect_row Property ALLUSERS "ALLUSERS${T}1"
expect_row Property UpgradeCode "UpgradeCode${T}${upgrade_codes[$flavour]}"
expect_row Property ProductVersion "ProductVersion${T}$version"
expect_row Property ProductName "ProductName${T}$msi_product_name"
expect_row Directory INSTALLDIR "INSTALLDIR${T}$program_files${T}$product"
# The row that finds older versions finds the same one too (512: its maximum included), the one
# that finds newer versions only detects them (2), and a newer one stops the installation.
code=${upgrade_codes[$flavour]}
[ "$(table Upgrade | sort)" = "$(printf '%s\n' "$code${T}${T}$version${T}${T}513${T}${T}WIX_UPGRADE_DETECTED" \
  "$code${T}$version${T}${T}${T}2${T}${T}WIX_DOWNGRADE_DETECTED" | sort)" ] ||
  fail "the installer's upgrade rows: $(table Upgrade | tr '\t' '|')"
table LaunchCondition | grep -q "^NOT WIX_DOWNGRADE_DETECTED${T}A newer version of \[ProductName\] is already installed" ||
  fail "an older version is not refused with a message"
validate=$(row InstallExecuteSequence InstallValidate | cut -f3)
remove=$(row InstallExecuteSequence RemoveExistingProducts | cut -f3)
initialize=$(row InstallExecuteSequence InstallInitialize | cut -f3)
((validate < remove && remove < initialize)) ||
  fail "the installed product is not removed between InstallValidate and InstallInitialize"
# Programs: installed (level 1) and not to be left out (16).
expect_row Feature Programs "Programs${T}${T}Programs${T}The programs, the DLLs and the Start-menu entries${T}2${T}1${T}${T}16"
[ "$(row Feature Development | cut -f6)" -gt 1 ] || fail "the development files are installed by default"
# Every component of include/ and lib/ belongs to Development, every other one to Programs.
while IFS=$'\t' read -r feature component; do
  folder=$(row Component "$component" | cut -f3)
  case $folder in
    IncludeDir | LibDir) [ "$feature" = Development ] || fail "$component ($folder) is in $feature" ;;
    *) [ "$feature" = Programs ] || fail "$component ($folder) is in $feature" ;;
  esac
done < <(table FeatureComponents)
for file in "$root"/bin/*; do
  base=$(basename "$file")
  [ "$(table File | awk -F'\t' -v f="$base" '$3 == f { print $5 }')" = "$file_version" ] ||
    fail "$base: the installer's file table gives it no version $file_version"
done
# One Start-menu entry for each program that has one: its name, its program, its icon.
[ "$(table Shortcut | wc -l)" = "${#start_menu[@]}" ] || fail "shortcuts: $(table Shortcut | cut -f1,3 | tr '\n' ' ')"
for entry in "${start_menu[@]}"; do
  program=${entry%%|*} name=${entry#*|}
  expect_row Shortcut "s_$program" \
    "s_$program${T}ProgramMenuDir${T}$name${T}StartMenu${T}[#f_$program]${T}${T}$(row Shortcut "s_$program" | cut -f7)${T}${T}$program.exe${T}0${T}${T}${T}${T}${T}${T}"
  [ -n "$(row Icon "$program.exe")" ] || fail "no icon $program.exe for the Start-menu entry of $program"
done
[ -n "$(row Icon "$(row Property ARPPRODUCTICON | cut -f2)")" ] || fail "the uninstall entry has no icon"
echo "the installer's tables: per machine, upgrades and downgrades, features, file versions, ${#start_menu[@]} Start-menu entries"

for consumer in tarnis cantle brevant; do
  "$c_compiler" -std=c11 -Wall -Wextra -Werror -I"$root/include" "$source_root/tests/install/consumer_$consumer.c" \
    "$root/lib/$consumer.lib" -o "$root/bin/consumer_$consumer.exe" -static ||
    fail "consumer_$consumer.c does not build against the archive"
done
echo "C programs build against the archive's headers and import libraries"

if [ -z "$emulator" ]; then
  echo "no emulator for this build: the programs are not run"
  exit 0
fi
cd "$root/bin"
for program in consumer_tarnis consumer_cantle consumer_brevant; do
  "$emulator" "./$program.exe" >"$work/$program.out" 2>&1 </dev/null ||
    { cat "$work/$program.out" >&2; fail "$program.exe failed under $emulator"; }
  tr -d '\r' <"$work/$program.out"
done
for program in fwupdate fwpkg; do
  "$emulator" "./$program.exe" --version >"$work/$program.out" 2>&1 </dev/null ||
    { cat "$work/$program.out" >&2; fail "$program.exe --version failed"; }
  grep -q "$version" "$work/$program.out" || fail "$program.exe --version does not give the version $version"
  echo "$program.exe --version: $(tr -d '\r' <"$work/$program.out")"
done
