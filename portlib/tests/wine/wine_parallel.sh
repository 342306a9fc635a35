#!/usr/bin/env bash
# Runs wine_parallel.exe against a Tavik.dll (x86_64 or i686) under wine, in a
# private prefix where LPT1 is a file that receives what is printed, LPT2 a
# file that holds the printer's answer, and LPT3 a pseudo-terminal with a
# silent printer on its other end (so that the port's time-outs apply).
#   wine_parallel.sh wine_parallel.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_parallel "$1" "$2"

: >"$work/printed.bin"
printf 'READY\n' >"$work/answer.bin"
rm -f "$WINEPREFIX"/dosdevices/lpt[0-9]*
ln -sfn "$work/printed.bin" "$WINEPREFIX/dosdevices/lpt1"
ln -sfn "$work/answer.bin" "$WINEPREFIX/dosdevices/lpt2"
# The silent printer: writes down what arrives and never answers.
pty_printer_start "$WINEPREFIX/dosdevices/lpt3" "$work/pty.bin"

wine_test_run printed.bin
fail=$?
pty_printers_stop

if [ "$(cat "$work/pty.bin")" != "TICKET" ]; then
  echo "FAIL the printer on LPT3 got: $(od -c "$work/pty.bin" | head -3)"
  fail=1
else
  echo "ok the printer on LPT3 got the ticket"
fi
exit $fail
