#!/bin/bash
# Five clients send PNG and large PWG raster jobs at once to two network
# printers, retrying when told busy, while another client asks the server
# for its printers' state over and over: the server answers every request
# throughout, every job ends once and completed, and each printer prints
# each client's labels whole, once, in the order the client sent them.
# Each job has a label size of its own (the client in the width, the job in
# the length), by which its label is known in the output.
#   APP TSPL_TOOL RASTER_TOOL TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

CLIENTS=5
JOBS=8
# Long enough for every job many times over; a server that stops answering
# never gets there.
DEADLINE=60

app_start || finish
net_printer_start "$WORK/a" || finish
app_add_printer a "$PRINTER_URI" || finish
net_printer_start "$WORK/b" || finish
app_add_printer b "$PRINTER_URI" || finish

printer_of() { if [ $(($1 % 2)) = 1 ]; then echo a; else echo b; fi; }

# Client c, job j: odd jobs are PNG labels of (30 + 10c) x (20 + j) mm,
# even ones PWG raster of (30 + 10c) x (150 + j) mm at 203 dpi (up to 1 MB).
length_of() { if [ $(($2 % 2)) = 1 ]; then echo $((20 + $2)); else echo $((150 + $2)); fi; }
convert -size 300x200 xc:white -fill black -draw "rectangle 20,20 280,180" PNG24:"$WORK/label.png"
for c in $(seq 1 $CLIENTS); do
  for j in $(seq 2 2 $JOBS); do
    "$RASTER_TOOL" "$WORK/c$c-j$j.pwg" pwg sgray $(((30 + 10 * c) * 8)) $(($(length_of "$c" "$j") * 8))
  done
done

client() {
  local c=$1 j w h id printer
  printer=$(printer_of "$c")
  for j in $(seq 1 $JOBS); do
    w=$((30 + 10 * c)) h=$(length_of "$c" "$j")
    local size
    size=$(media_size "${w}00" "${h}00")
    if [ $((j % 2)) = 1 ]; then
      id=$(ipp_submit "$printer" "$WORK/label.png" image/png "c$c-j$j" "$size")
    else
      id=$(ipp_submit "$printer" "$WORK/c$c-j$j.pwg" image/pwg-raster "c$c-j$j" "$size")
    fi
    echo "c$c-j$j ${id:-none}"
  done >"$WORK/ids.$c"
}

# The watcher: Get-Printer-Attributes of both printers, one after the other,
# each given 5 s, until the clients are done; every request that got no
# answer is noted.
watch() {
  local printer
  : >"$WORK/unanswered"
  while [ ! -e "$WORK/clients.done" ]; do
    for printer in a b; do
      ipptool -T 5 "$(app_uri "$printer")" "$HARNESS_DIR/get-printer.test" >/dev/null 2>&1 ||
        echo "$(date +%T.%N) $printer" >>"$WORK/unanswered"
    done
    sleep 0.1
  done
}
watch &
watcher=$!
clients=
for c in $(seq 1 $CLIENTS); do
  client "$c" &
  clients="$clients $!"
done

# The clients' end, within the deadline.
start=$SECONDS
for pid in $clients; do
  while kill -0 "$pid" 2>/dev/null && [ $((SECONDS - start)) -lt $DEADLINE ]; do sleep 0.2; done
done
touch "$WORK/clients.done"
wait "$watcher"
for pid in $clients; do
  if kill -0 "$pid" 2>/dev/null; then
    fail "a client was still sending after ${DEADLINE}s"
    # (Its ipptool ends with the server, at the harness's exit.)
  fi
done
if [ -s "$WORK/unanswered" ]; then
  fail "the server did not answer $(wc -l <"$WORK/unanswered") request(s) while the clients sent: $(head -3 "$WORK/unanswered" | tr '\n' ' ')"
fi
[ "$FAILURES" = 0 ] || finish
wait $clients

# Every job accepted and completed.
for c in $(seq 1 $CLIENTS); do
  jobs_completed "$(printer_of "$c")" "$WORK/ids.$c"
done

# Each job started once and ended once (job ids are the printer's own: the
# log's lines are counted).
for what in 'Starting print job' '\(Completed\|Canceled\|Aborted\), job-impressions'; do
  n=$(grep -c "\[Job [0-9]*\] $what" "$WORK/log")
  [ "$n" = $((CLIENTS * JOBS)) ] || fail "'$what' $n times for $((CLIENTS * JOBS)) jobs"
done

# Each printer's byte stream, connection after connection, read as a printer
# reads it: one BITMAP with dots on it and one PRINT per label, each
# client's labels once and in the order sent.
for printer in a b; do
  printer_stream "$WORK/$printer" >"$WORK/$printer.stream"
  if ! tspl_info "$WORK/$printer.stream" >"$WORK/$printer.info"; then
    fail "printer $printer: the stream is not whole labels (see $WORK/$printer.info)"
    continue
  fi
  label_summary "$WORK/$printer.info" >"$WORK/$printer.labels"
  one_bitmap_per_label "printer $printer, " "$WORK/$printer.labels"
done
for c in $(seq 1 $CLIENTS); do
  printer=$(printer_of "$c")
  expected=$(for j in $(seq 1 $JOBS); do echo "$((30 + 10 * c))mm,$(length_of "$c" "$j")mm"; done)
  got=$(awk '{ print $1 }' "$WORK/$printer.labels" 2>/dev/null | grep "^$((30 + 10 * c))mm,")
  [ "$got" = "$expected" ] || fail "client $c: labels on printer $printer are
$(echo $got), not
$(echo $expected)"
done

finish
