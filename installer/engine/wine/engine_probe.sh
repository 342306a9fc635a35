#!/usr/bin/env bash
# Runs one scenario of engine_probe.exe (x86_64 or i686) under wine in a
# private prefix of the kind of Windows $WINE_WINDOWS names (see
# scripts/wine-env.sh); the program is told the kind, and what the scenario
# expects follows it.
#   engine_probe.sh engine_probe.exe SCENARIO
# Exit status: 0 passed, 77 skipped (wine lacks what the scenario needs, or
# this machine cannot start the program), else failed.
set -u
exe=$1 case=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/wine-env.sh"
wine_require "$exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-engine-wine.XXXXXX")
cleanup() {
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

wine_prefix_create "$work/prefix"
cp "$exe" "$work/engine_probe.exe"
# Windows without a display: wine's null graphics driver, in the user
# registry before the first wine process (the desktop) starts.
printf '\n[Software\\\\Wine\\\\Drivers] 1700000000\n"Graphics"="null"\n' >>"$WINEPREFIX/user.reg"
wine_start
# The USB printer a scenario may register: its device path leads to a file that
# collects what is written to it.
: >"$work/usb-printer.bin"
ln -s "$work/usb-printer.bin" \
  "$WINEPREFIX/dosdevices/usb#vid_0416&pid_5011#quorrel0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"
# Where wine's spooler puts what is printed to LPT1:.
export QUORREL_PROBE_LPT1="$work/lpt1.prn"
export QUORREL_PROBE_WINDOWS=$(wine_windows)
( cd "$work" && timeout 180 "$WINE" "$work/engine_probe.exe" "$case" \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null )
rc=$?
tr -d '\r' <"$work/out.txt" >"$work/out.log"
cat "$work/out.log"
# A document the program printed to LPT1: must have reached the port file.
document=$(sed -n 's/^LPT1-DOCUMENT //p' "$work/out.log")
if [ "$rc" -eq 0 ] && [ -n "$document" ]; then
  for _ in $(seq 50); do
    grep -qF "%%Title: $document" "$work/lpt1.prn" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -qF "%%Title: $document" "$work/lpt1.prn" 2>/dev/null; then
    echo "FAIL $case: no document \"$document\" reached LPT1:"
    exit 1
  fi
  echo "document \"$document\" reached LPT1: ($(wc -c <"$work/lpt1.prn") bytes)"
fi
case $rc in
  0|77) exit $rc ;;
  *) echo "engine_probe $case: exit status $rc"; sed -n 1,40p "$work/err.txt"; exit 1 ;;
esac
