# Sourced by the package tests: make_test_certificate DIR PRODUCT makes a throwaway code-signing
# certificate in DIR: cert.pem (the certificate, to verify signatures against), cert.p12 (with
# its key, for signing) and password (the PKCS#12 file's password). It lives as long as DIR.
make_test_certificate() {
  local dir=$1 product=$2
  printf 'pw %s' "$RANDOM$RANDOM" >"$dir/password"
  openssl req -x509 -newkey rsa:2048 -noenc -days 2 -subj "/CN=$product test signing" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>"$dir/openssl.log" &&
    openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/cert.p12" \
      -passout "file:$dir/password" 2>>"$dir/openssl.log" ||
    { cat "$dir/openssl.log" >&2; echo "cannot make the test certificate" >&2; return 1; }
}
