#!/bin/bash
# Status asked of the printer: network printers on loopback ports and a
# serial printer on a pseudo-terminal answer TSPL's ESC ! ? with each
# condition, and the printer shows the matching state reason over IPP.
. "$(dirname "$0")/harness.sh"

app_start || finish
reasons() {
  ipptool -T 30 "$(app_uri "$1")" "$HARNESS_DIR/get-printer.test" 2>/dev/null | tail -1
}
# status byte : the state reason it stands for
cases=("0:none" "1:cover-open" "2:media-jam" "4:media-empty" "8:marker-supply-empty" "16:offline"
       "5:cover-open,media-empty")
n=0
for c in "${cases[@]}"; do
  byte=${c%%:*} want=${c#*:}
  printer_start "net$n" --status "$byte"
  app_add_printer "net$n" "socket://127.0.0.1:$PRINTER_PORT" || continue
  got=$(reasons "net$n" | awk '{print $NF}')
  [ "$got" = "$want" ] || fail "network printer answering $byte: reasons '$got', not '$want'"
  n=$((n + 1))
done

# A serial printer on a pseudo-terminal, out of paper.
/usr/bin/python3 "$HARNESS_DIR/pty_printer.py" "$WORK/ttyLABEL" "$WORK/serial.bytes" 4 &
PTY_PID=$!
trap 'kill $PTY_PID 2>/dev/null; app_cleanup' EXIT
for _ in $(seq 50); do [ -e "$WORK/ttyLABEL" ] && break; sleep 0.1; done
if app_add_printer serial "serial://$(readlink -f "$WORK/ttyLABEL")"; then
  got=$(reasons serial | awk '{print $NF}')
  [ "$got" = media-empty ] || fail "serial printer out of paper: reasons '$got'"
fi
finish
