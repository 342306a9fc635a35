#!/usr/bin/env bash
# Runs wine_timeouts.exe against a Tavik.dll (x86_64 or i686) under wine, in a
# private prefix whose COM5 and LPT3 are pseudo-terminals with silent printers
# on their other ends (wine keeps comm time-outs only on terminals).
#   wine_timeouts.sh wine_timeouts.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_timeouts "$1" "$2"

rm -f "$WINEPREFIX"/dosdevices/com[0-9]* "$WINEPREFIX"/dosdevices/lpt[0-9]*
pty_printer_start "$WINEPREFIX/dosdevices/com5" "$work/com5.bin"
pty_printer_start "$WINEPREFIX/dosdevices/lpt3" "$work/lpt3.bin"

wine_test_run
fail=$?
pty_printers_stop
exit $fail
