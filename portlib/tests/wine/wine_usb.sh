#!/usr/bin/env bash
# Runs wine_usb.exe against the x86_64 Tavik.dll under wine64, in a
# private prefix; no USB printer is attached there.
#   wine_usb.sh wine_usb.exe Tavik.dll
set -u
exe=$1 dll=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-usb.XXXXXX")
cleanup() {
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

wine_prefix_create "$work/prefix"
cp "$exe" "$work/wine_usb.exe"
cp "$dll" "$work/Tavik.dll"
wine_start
( cd "$work" && timeout 120 "$WINE64" "$work/wine_usb.exe" "$work/Tavik.dll" \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null )
rc=$?
tr -d '\r' <"$work/out.txt" >"$work/out.log"
cat "$work/out.log"
if [ "$rc" -ne 0 ] || ! grep -q '^ALL OK$' "$work/out.log"; then
  echo "wine_usb failed (exit status $rc)"
  sed -n 1,40p "$work/err.txt"
  exit 1
fi
exit 0
