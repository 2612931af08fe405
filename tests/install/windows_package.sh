#!/usr/bin/env bash
# The Windows ZIP archive, made with cpack from the build and unpacked into a scratch folder:
#  - it holds exactly the files its README.txt lists under "Contents";
#  - README.txt and LICENSE.txt have Windows line ends;
#  - each DLL exports exactly the names of its .def file;
#  - C programs built with the Windows compiler against the archive's headers and import
#    libraries alone (no build-tree path) run from the archive's bin/ folder, where brevant.dll
#    finds tarnis.dll, cantle.dll and ipmestral.dll (when an emulator can run them);
#  - the programs of the archive answer --version.
#
# usage: windows_package.sh BUILD_DIR SOURCE_DIR C_COMPILER OBJDUMP PACKAGE_NAME [EMULATOR]
set -euo pipefail
build=$1 source=$2 cc=$3 objdump=$4 name=$5 emulator=${6:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/windows-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "windows package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
zip=$work/out/$name.zip
[ -f "$zip" ] || fail "cpack wrote no $name.zip"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
root=$work/unpacked/$name
[ -d "$root" ] || fail "the archive has no top folder $name/"

# Exactly the listed files: the lines of the Contents section that name a file (two blanks,
# then a path without blanks).
listed=$(sed -n '/^Contents/,/^Loading the DLLs/p' "$root/README.txt" | tr -d '\r' |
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
  cmake -DOBJDUMP="$objdump" -DDLL="$dll" -DDEF="$def" -P "$source/cmake/CheckExports.cmake" >/dev/null ||
    fail "$(basename "$dll") does not export exactly the names of $(basename "$def")"
done
echo "each DLL exports exactly its .def file's names"

for consumer in tarnis cantle brevant; do
  "$cc" -std=c11 -Wall -Wextra -Werror -I"$root/include" "$source/tests/install/consumer_$consumer.c" \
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
  grep -q "$(sed -n 's/^Device tools \([0-9.]*\) .*/\1/p' "$root/README.txt" | tr -d '\r')" "$work/$program.out" ||
    fail "$program.exe --version does not give the archive's version"
  echo "$program.exe --version: $(tr -d '\r' <"$work/$program.out")"
done
