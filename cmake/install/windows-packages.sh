#!/usr/bin/env bash
# Makes the Windows packages of a build in OUT: NAME.zip (one folder NAME/) and NAME.msi, both
# from one installation of the build (cmake --install, programs and DLLs stripped). The build
# runs it through BUILD/install/make-packages.sh, which gives the build's settings
# (BUILD/install/windows-settings.sh); the build must be built (target shipped) first.
#
# usage: windows-packages.sh SETTINGS OUT
#
# Authenticode: when DT_SIGN_PKCS12 names a certificate, every program and DLL is signed before
# it is packed, and the MSI after it is made (osslsigncode, SHA-256):
#   DT_SIGN_PKCS12          a PKCS#12 file (.pfx, .p12): the code-signing certificate, its key
#                           and the certificates that lead to it
#   DT_SIGN_PASSWORD_FILE   a file holding the PKCS#12 file's password, or
#   DT_SIGN_PASSWORD        the password itself
#   DT_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamping service, so that the signatures
#                           stay valid after the certificate expires
# The files must lie outside the source tree (nothing secret is ever committed), and the
# password never reaches a command line: osslsigncode reads it from its file or from a pipe
# (as /dev/stdin: osslsigncode 2.5, Debian 12's, takes no "-" for standard input).
set -euo pipefail
fail() { echo "windows-packages: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: windows-packages.sh SETTINGS OUT"
# shellcheck source=/dev/null
source "$1"
out=$2 name=$package_name

# The signing settings, checked before anything is made.
signing=0
if [ -n "${DT_SIGN_PKCS12:-}" ]; then
  command -v osslsigncode >/dev/null || fail "osslsigncode not found (Debian package osslsigncode)"
  [ -r "$DT_SIGN_PKCS12" ] || fail "DT_SIGN_PKCS12: cannot read '$DT_SIGN_PKCS12'"
  if [ -n "${DT_SIGN_PASSWORD_FILE:-}" ]; then
    [ -r "$DT_SIGN_PASSWORD_FILE" ] || fail "DT_SIGN_PASSWORD_FILE: cannot read '$DT_SIGN_PASSWORD_FILE'"
  elif [ -z "${DT_SIGN_PASSWORD+set}" ]; then
    fail "DT_SIGN_PKCS12 is set: give its password in DT_SIGN_PASSWORD_FILE or DT_SIGN_PASSWORD"
  fi
  for secret in "$DT_SIGN_PKCS12" "${DT_SIGN_PASSWORD_FILE:-}"; do
    [ -n "$secret" ] || continue
    case "$(realpath "$secret")/" in
      "$(realpath "$source_root")"/*) fail "'$secret' lies in the source tree: keep certificates and passwords out of it" ;;
    esac
  done
  signing=1
elif [ -n "${DT_SIGN_PASSWORD_FILE:-}${DT_SIGN_PASSWORD:-}" ]; then
  fail "a signing password is set but no certificate (DT_SIGN_PKCS12)"
fi

# sign FILE: signs FILE in place.
sign() {
  local file=$1 signed=$1.signed args=(sign -pkcs12 "$DT_SIGN_PKCS12" -h sha256 -n "$name")
  [ -z "${DT_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$DT_SIGN_TIMESTAMP_URL")
  rm -f "$signed"
  if [ -n "${DT_SIGN_PASSWORD_FILE:-}" ]; then
    osslsigncode "${args[@]}" -readpass "$DT_SIGN_PASSWORD_FILE" -in "$file" -out "$signed" >"$out/sign.log" 2>&1
  else
    printf '%s' "$DT_SIGN_PASSWORD" |
      osslsigncode "${args[@]}" -readpass /dev/stdin -in "$file" -out "$signed" >"$out/sign.log" 2>&1
  fi || { cat "$out/sign.log" >&2; rm -f "$signed" "$out/sign.log"; fail "could not sign $(basename "$file")"; }
  mv "$signed" "$file"
  rm -f "$out/sign.log"
}

mkdir -p "$out"
out=$(realpath "$out")
stage=$out/stage
rm -rf "$stage" "$out/$name.zip" "$out/$name.msi"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/$name" --strip >"$out/install.log" 2>&1 ||
  { cat "$out/install.log" >&2; fail "cmake --install failed"; }
rm -f "$out/install.log"

if ((signing)); then
  while IFS= read -r -d '' file; do
    sign "$file"
  done < <(find "$stage/$name" -type f \( -name '*.exe' -o -name '*.dll' \) -print0 | sort -z)
fi

(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name") || fail "cannot write $name.zip"
bash "$build/install/make-msi.sh" "$stage/$name" "$version" "$out/$name.msi"
if ((signing)); then
  sign "$out/$name.msi"
  echo "signed every program and DLL and the installer"
fi
