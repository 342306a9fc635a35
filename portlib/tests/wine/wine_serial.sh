#!/usr/bin/env bash
# Runs wine_serial.exe against a Tavik.dll (x86_64 or i686) under wine, in a
# private prefix whose COM5 is a pseudo-terminal.  A printer on the other end
# records what arrives and answers "ACK" once to "PING".
#   wine_serial.sh wine_serial.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_serial "$1" "$2"

rm -f "$WINEPREFIX"/dosdevices/com[0-9]*
pty_printer_start "$WINEPREFIX/dosdevices/com5" "$work/received.bin" -a PING=ACK -1

wine_test_run
fail=$?
pty_printers_stop

# What the printer got: every byte of every write, in order (the program
# leaves what it sent after its small writes in expected.bin).
if ! cmp -s "$work/received.bin" <(printf 'HELLO\nPINGRAW'; cat "$work/expected.bin"); then
  echo "FAIL the printer got $(stat -c %s "$work/received.bin") bytes, not exactly what was sent:"
  cmp "$work/received.bin" <(printf 'HELLO\nPINGRAW'; cat "$work/expected.bin") | head -2
  fail=1
else
  echo "ok the printer got every byte in order ($(stat -c %s "$work/received.bin") bytes)"
fi
exit $fail
