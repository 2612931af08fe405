#!/usr/bin/env bash
# Each shared library of the Linux build exports exactly the C functions its Windows DLL's .def
# file names: a host finds the same names on both systems. C++ names (_Z...) are left out: in a
# build without inlining, the standard library's inline functions that the library calls stay
# weak symbols with the standard library's default visibility; no host calls them by name.
#
# usage: same_exports.sh NM LIBRARY.so DEF_FILE [LIBRARY.so DEF_FILE ...]
set -euo pipefail
nm=$1
shift
status=0
while [ $# -ge 2 ]; do
  library=$1 def=$2
  shift 2
  exported=$("$nm" -D --defined-only "$library" | awk '$2 ~ /^[TW]$/ && $3 !~ /^_Z/ { print $3 }' | sort)
  listed=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d; s/;.*//' | awk 'NF { print $1 }' | sort)
  if [ "$exported" = "$listed" ]; then
    echo "$(basename "$library"): the $(echo "$exported" | wc -l) functions of $(basename "$def")"
  else
    echo "$(basename "$library") and $(basename "$def") differ:" >&2
    diff <(echo "$listed") <(echo "$exported") | sed -n 's/^</  only in the .def file:/p; s/^>/  only in the library:/p' >&2
    status=1
  fi
done
exit "$status"
