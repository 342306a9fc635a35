#!/usr/bin/env bash
# Runs wine_parallel.exe against the x86_64 Tavik.dll under wine64, in a
# private prefix where LPT1 is a file that receives what is printed and LPT2
# a file that holds the printer's answer.
#   wine_parallel.sh wine_parallel.exe Tavik.dll
set -u
exe=$1 dll=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-parallel.XXXXXX")
cleanup() {
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

wine_prefix_create "$work/prefix"
cp "$exe" "$work/wine_parallel.exe"
cp "$dll" "$work/Tavik.dll"
: >"$work/printed.bin"
printf 'READY\n' >"$work/answer.bin"
rm -f "$WINEPREFIX"/dosdevices/lpt[0-9]*
ln -sfn "$work/printed.bin" "$WINEPREFIX/dosdevices/lpt1"
ln -sfn "$work/answer.bin" "$WINEPREFIX/dosdevices/lpt2"
wine_start
( cd "$work" && timeout 120 "$WINE64" "$work/wine_parallel.exe" "$work/Tavik.dll" printed.bin \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null )
rc=$?
tr -d '\r' <"$work/out.txt" >"$work/out.log"
cat "$work/out.log"
if [ "$rc" -ne 0 ] || ! grep -q '^ALL OK$' "$work/out.log"; then
  echo "wine_parallel failed (exit status $rc)"
  sed -n 1,40p "$work/err.txt"
  exit 1
fi
exit 0
