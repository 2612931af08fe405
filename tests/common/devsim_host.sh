#!/usr/bin/env bash
# The test fixture of the Windows test programs: starts devsim-host (the device simulator as a
# loopback service) in the background before them and stops it after them.
#   devsim_host.sh start HOST_PROGRAM ADDRESS_FILE
#   devsim_host.sh stop ADDRESS_FILE
set -euo pipefail

case "${1:-}" in
  start)
    program=$2 address_file=$3
    mkdir -p "$(dirname "$address_file")"
    rm -f "$address_file"
    # Returns once the host listens (it prints its address); the host goes on in the background
    # with its output sent to /dev/null, so that nothing waits for it to end.
    "$program" --background --address-file "$address_file"
    ;;
  stop)
    address_file=$2
    [ -f "$address_file" ] || { echo "devsim_host.sh: no host to stop ($address_file missing)"; exit 0; }
    address=$(<"$address_file")
    rm -f "$address_file"
    # A "shutdown" request; the host ends the connection once it is stopping.
    if exec 3<>"/dev/tcp/${address%:*}/${address##*:}"; then
      echo shutdown >&3
      timeout 60 cat <&3 >/dev/null || true
      exec 3>&-
    fi
    echo "devsim_host.sh: host at $address stopped"
    ;;
  *)
    echo "usage: devsim_host.sh start HOST_PROGRAM ADDRESS_FILE | stop ADDRESS_FILE" >&2
    exit 2
    ;;
esac
