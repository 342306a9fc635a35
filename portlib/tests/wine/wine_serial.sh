#!/usr/bin/env bash
# Runs wine_serial.exe against the x86_64 Tavik.dll under wine64, in a
# private prefix whose COM5 is a pseudo-terminal.  A small native printer on
# the other end records what arrives and answers "ACK" to "PING".
#   wine_serial.sh wine_serial.exe Tavik.dll
set -u
exe=$1 dll=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-serial.XXXXXX")
printer_pid=
cleanup() {
  [ -n "$printer_pid" ] && kill "$printer_pid" 2>/dev/null && wait "$printer_pid" 2>/dev/null
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The printer: opens a pseudo-terminal, links the given name to its terminal
# side, appends every byte it receives to a file and answers PING once.
cat >"$work/printer.c" <<'CODE'
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>
int main(int argc, char **argv) {
    int master, line, matched = 0, answered = 0;
    char name[256], buffer[65536];
    struct termios t;
    FILE *out;
    if (argc != 3 || openpty(&master, &line, name, NULL, NULL) != 0) return 1;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    out = fopen(argv[2], "wb");
    if (out == NULL || symlink(name, argv[1]) != 0) return 1;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        ssize_t n, i;
        if (poll(&p, 1, 1000) <= 0) continue;
        n = read(master, buffer, sizeof buffer);
        if (n <= 0) continue;
        fwrite(buffer, 1, (size_t)n, out);
        fflush(out);
        for (i = 0; i < n && !answered; ++i) {
            matched = buffer[i] == "PING"[matched] ? matched + 1 : (buffer[i] == 'P');
            if (matched == 4) {
                answered = 1;
                if (write(master, "ACK", 3) != 3) return 1;
            }
        }
    }
}
CODE
cc -O1 -o "$work/printer" "$work/printer.c" -lutil || { echo "cannot build the printer"; exit 1; }

wine_prefix_create "$work/prefix"
cp "$exe" "$work/wine_serial.exe"
cp "$dll" "$work/Tavik.dll"
rm -f "$WINEPREFIX"/dosdevices/com[0-9]*
"$work/printer" "$WINEPREFIX/dosdevices/com5" "$work/received.bin" &
printer_pid=$!
for _ in $(seq 50); do [ -L "$WINEPREFIX/dosdevices/com5" ] && break; sleep 0.1; done
[ -L "$WINEPREFIX/dosdevices/com5" ] || { echo "the printer did not start"; exit 1; }

wine_start
( cd "$work" && timeout 120 "$WINE64" "$work/wine_serial.exe" "$work/Tavik.dll" \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null )
rc=$?
sleep 0.3   # let the printer write down the last bytes
tr -d '\r' <"$work/out.txt" >"$work/out.log"
cat "$work/out.log"
fail=0
if [ "$rc" -ne 0 ] || ! grep -q '^ALL OK$' "$work/out.log"; then
  echo "wine_serial failed (exit status $rc)"
  sed -n 1,40p "$work/err.txt"
  fail=1
fi

# What the printer got: the small writes whole and in order, then the one-call
# write.  Its last piece must have arrived whole; the earlier piece may have
# lost what was still queued in the terminal when the next write purged the
# port (the pseudo-terminal reports a write done before the bytes have left).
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
