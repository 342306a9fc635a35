#!/usr/bin/env bash
# Runs wine_serial.exe against the x86_64 Tavik.dll under wine64, in a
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

# What the printer got: the small writes whole and in order, then the one-call
# write (the program leaves what it sent in expected.bin).  Its last piece must
# have arrived whole; the earlier piece may have lost what was still queued in
# the terminal when the next write purged the port (the pseudo-terminal
# reports a write done before the bytes have left).
if [ "$(head -c 13 "$work/received.bin")" != "HELLO
PINGRAW" ]; then
  echo "FAIL the printer got: $(head -c 40 "$work/received.bin" | od -c | head -3)"
  fail=1
fi
size=$(stat -c %s "$work/received.bin")
if [ "$size" -lt $((13 + 34465)) ] || [ "$size" -gt $((13 + 100000)) ]; then
  echo "FAIL the printer got $size bytes"
  fail=1
elif ! cmp -s <(tail -c 34465 "$work/received.bin") <(tail -c 34465 "$work/expected.bin"); then
  echo "FAIL the last piece of the one-call write arrived changed"
  fail=1
else
  echo "ok the printer got the small writes and the last piece ($size bytes in all)"
fi
exit $fail
