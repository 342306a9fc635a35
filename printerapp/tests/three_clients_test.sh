#!/bin/bash
# Three clients send ten jobs each at once, PNG and PWG raster mixed, to one
# network printer that records every connection: every label arrives whole
# and once, each client's labels in the order it sent them, and no job is
# started twice.  Each job has a label size of its own (the client in the
# width, the job in the length), by which its label is known in the output.
#   APP TSPL_TOOL RASTER_TOOL TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

CLIENTS=3
JOBS=10

app_start || finish
net_printer_start "$WORK/printer" || finish
app_add_printer load "$PRINTER_URI" || finish

# Client c, job j: a label of (30 + 10c) x (20 + j) mm; odd jobs are PNG,
# even ones PWG raster of the label's size at 203 dpi.
convert -size 300x200 xc:white -fill black -draw "rectangle 20,20 280,180" PNG24:"$WORK/label.png"
for c in $(seq 1 $CLIENTS); do
  for j in $(seq 2 2 $JOBS); do
    "$RASTER_TOOL" "$WORK/c$c-j$j.pwg" pwg sgray $(((30 + 10 * c) * 8)) $(((20 + j) * 8))
  done
done

client() {
  local c=$1 j w h id
  for j in $(seq 1 $JOBS); do
    w=$((30 + 10 * c)) h=$((20 + j))
    local size="ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension ${w}00 MEMBER integer y-dimension ${h}00 } }"
    if [ $((j % 2)) = 1 ]; then
      id=$(ipp_submit load "$WORK/label.png" image/png "c$c-j$j" "$size")
    else
      id=$(ipp_submit load "$WORK/c$c-j$j.pwg" image/pwg-raster "c$c-j$j" "$size")
    fi
    echo "c$c-j$j ${id:-none}"
  done >"$WORK/ids.$c"
}
clients=
for c in $(seq 1 $CLIENTS); do
  client "$c" &
  clients="$clients $!"
done
wait $clients

# Every job accepted and completed.
for c in $(seq 1 $CLIENTS); do
  jobs_completed load "$WORK/ids.$c"
done

# The printer's byte stream, connection after connection, read as a printer
# reads it: every page whole (tspl-tool stops at a BITMAP short of its data),
# one BITMAP with dots on it and one PRINT per label.
printer_stream "$WORK/printer" >"$WORK/stream"
if ! tspl_info "$WORK/stream" >"$WORK/stream.info"; then
  fail "the printer's stream is not whole labels (see $WORK/stream.info)"
  finish
fi
label_summary "$WORK/stream.info" >"$WORK/labels"
one_bitmap_per_label "" "$WORK/labels"

# Each job's label once; per client in the order sent.
for c in $(seq 1 $CLIENTS); do
  expected=$(for j in $(seq 1 $JOBS); do echo "$((30 + 10 * c))mm,$((20 + j))mm"; done)
  got=$(awk '{ print $1 }' "$WORK/labels" | grep "^$((30 + 10 * c))mm,")
  [ "$got" = "$expected" ] || fail "client $c: labels in the stream are
$(echo $got), not
$(echo $expected)"
done
total=$(wc -l <"$WORK/labels")
[ "$total" = $((CLIENTS * JOBS)) ] || fail "$total labels printed for $((CLIENTS * JOBS)) jobs"

# No job was started twice.
starts=$(grep -o '\[Job [0-9]*\] Starting print job' "$WORK/log" | sort | uniq -d)
[ -z "$starts" ] || fail "jobs started twice: $starts"

finish
