#!/usr/bin/env bash
# Runs wine_usb.exe against a Tavik.dll (x86_64 or i686) under wine, in a private
# prefix.  The printer that the program registers is a pseudo-terminal: the
# device path it will have is linked to the pty's terminal side in the
# prefix's dosdevices, and a printer on the other side answers "pong" to every
# "ping" and keeps everything it receives.
#   wine_usb.sh wine_usb.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_usb "$1" "$2"

pty_printer_start \
  "$WINEPREFIX/dosdevices/usb#vid_0483&pid_5740#tavik0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}" \
  "$work/received.bin" -a ping=pong

wine_test_run
status=$?
pty_printers_stop

# What the printer received: two pings, then the one-call write's 70000 bytes.
expected="$work/expected.bin"
{ printf 'pingping'; perl -e 'print join("", map { chr(97 + $_ % 26) } 0 .. 69999)'; } >"$expected"
if ! cmp -s "$expected" "$work/received.bin"; then
  echo "the printer received $(stat -c %s "$work/received.bin") bytes, not the $(stat -c %s "$expected") expected"
  status=1
else
  echo "ok the printer received ping, ping and the 70000 bytes"
fi
exit $status
