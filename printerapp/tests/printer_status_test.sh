#!/bin/bash
# The printer's own state, end to end: a serial printer on a pty and a
# network printer on a loopback socket answer ESC ! ? with each condition,
# and the application shows the matching printer-state-reasons over IPP
# (Get-Printer-Attributes) and in `lumbrel-app status`; a byte no printer
# sends (0xFF) shows as 'other', not as every condition.
#   APP TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish
pty_printer_start "$WORK/serial" || finish
app_add_printer serial "$PRINTER_URI" || finish
net_printer_start "$WORK/net" || finish
app_add_printer net "$PRINTER_URI" || finish

# printer_reasons NAME: the printer's state reasons over IPP, comma-separated
# in the order given.
printer_reasons() {
  ipptool -T 30 "$(app_uri "$1")" "$HARNESS_DIR/get-printer.test" 2>/dev/null |
    tail -1 | awk '{ print $NF }'
}

# The status byte the printer answers, and the reasons it must show.
CASES='
00 none
01 cover-open
02 media-jam
04 media-empty
08 marker-supply-empty
10 offline
20 none
05 cover-open,media-empty
ff other
00 none
'
while read -r byte reasons; do
  [ -n "$byte" ] || continue
  for printer in serial net; do
    echo "$byte" >"$WORK/$printer/status"
    # The application asks the printer when a client asks for the printer's
    # attributes, at most once a second: asked until the answer shows (the
    # time-out only bounds a failure), then both views must agree.
    got=
    for i in $(seq 1 60); do
      got=$(printer_reasons "$printer")
      [ "$got" = "$reasons" ] && break
      sleep 0.5
    done
    [ "$got" = "$reasons" ] ||
      fail "$printer answering $byte: printer-state-reasons $got, not $reasons"
    # lumbrel-app status ends its line with the reasons, ", " between them
    # (PAPPL 1.3.1 writes them straight after the time, with no space).
    shown=${reasons//,/, }
    [ "$shown" = none ] && shown=
    status=$("$APP" status -d "$printer" 2>&1)
    [[ "$status" == *" GMT$shown." ]] ||
      fail "$printer answering $byte: lumbrel-app status says '$status', not the reasons '$shown'"
  done
done <<<"$CASES"
# The impossible answer (every bit) is shown as 'other', its byte logged.
grep -q "answered the status query with 0xFF" "$WORK/log" ||
  fail "the status byte 0xFF is not in the log"

finish
