#!/usr/bin/env bash
# Runs wine_parallel.exe against the x86_64 Tavik.dll under wine64, in a
# private prefix where LPT1 is a file that receives what is printed, LPT2 a
# file that holds the printer's answer, and LPT3 a pseudo-terminal with a
# silent printer on its other end (so that the port's time-outs apply).
#   wine_parallel.sh wine_parallel.exe Tavik.dll
set -u
exe=$1 dll=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-parallel.XXXXXX")
printer_pid=
cleanup() {
  [ -n "$printer_pid" ] && kill "$printer_pid" 2>/dev/null && wait "$printer_pid" 2>/dev/null
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The silent printer: a pseudo-terminal whose terminal side is linked to the
# given name; it writes down what arrives and never answers.
cat >"$work/printer.c" <<'CODE'
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <unistd.h>
int main(int argc, char **argv) {
    int master, line;
    char name[256], buffer[4096];
    struct termios raw;
    FILE *out;
    cfmakeraw(&raw);
    if (argc != 3 || openpty(&master, &line, name, &raw, NULL) != 0) return 1;
    if ((out = fopen(argv[2], "wb")) == NULL || symlink(name, argv[1]) != 0) return 1;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        ssize_t n;
        if (poll(&p, 1, 1000) <= 0) continue;
        if ((n = read(master, buffer, sizeof buffer)) <= 0) continue;
        fwrite(buffer, 1, (size_t)n, out);
        fflush(out);
    }
}
CODE
cc -O1 -o "$work/printer" "$work/printer.c" -lutil || { echo "cannot build the printer"; exit 1; }

wine_prefix_create "$work/prefix"
cp "$exe" "$work/wine_parallel.exe"
cp "$dll" "$work/Tavik.dll"
: >"$work/printed.bin"
printf 'READY\n' >"$work/answer.bin"
rm -f "$WINEPREFIX"/dosdevices/lpt[0-9]*
ln -sfn "$work/printed.bin" "$WINEPREFIX/dosdevices/lpt1"
ln -sfn "$work/answer.bin" "$WINEPREFIX/dosdevices/lpt2"
"$work/printer" "$WINEPREFIX/dosdevices/lpt3" "$work/pty.bin" &
printer_pid=$!
for _ in $(seq 50); do [ -L "$WINEPREFIX/dosdevices/lpt3" ] && break; sleep 0.1; done
[ -L "$WINEPREFIX/dosdevices/lpt3" ] || { echo "the printer did not start"; exit 1; }
wine_start
( cd "$work" && timeout 120 "$WINE64" "$work/wine_parallel.exe" "$work/Tavik.dll" printed.bin \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null )
rc=$?
sleep 0.3   # let the printer write down the last bytes
tr -d '\r' <"$work/out.txt" >"$work/out.log"
cat "$work/out.log"
fail=0
if [ "$rc" -ne 0 ] || ! grep -q '^ALL OK$' "$work/out.log"; then
  echo "wine_parallel failed (exit status $rc)"
  sed -n 1,40p "$work/err.txt"
  fail=1
fi
if [ "$(cat "$work/pty.bin")" != "TICKET" ]; then
  echo "FAIL the printer on LPT3 got: $(od -c "$work/pty.bin" | head -3)"
  fail=1
else
  echo "ok the printer on LPT3 got the ticket"
fi
exit $fail
