#!/bin/bash
# Load: three clients submit ten PNG jobs each, all at once, to a network
# printer on a loopback port.  Every label arrives whole and once, and the
# jobs of each client in the order it sent them.  Each job has a label size
# of its own, which names it in the printer's byte stream.  (PNG jobs are
# the ones PAPPL 1.3.1 could start twice under load; see
# job_thread_guard.cpp.)
. "$(dirname "$0")/harness.sh"

app_start || finish
printer_start net
app_add_printer lab "socket://127.0.0.1:$PRINTER_PORT" || finish
convert -size 600x400 xc:white -fill black -draw "rectangle 60,60 540,340" PNG24:"$WORK/label.png"

sizes=(20x10 24x12 24x14 25x15 28x22 30x12 30x15 30x20 30x25 30x37 30x40 30x50 30x55 30x70
       30x90 32x12 32x25 35x12 35x20 35x25 35x50 35x65 35x70 40x17 40x20 40x30 40x35 40x46
       50x20 50x25)
client() {
  local c=$1 k id
  for k in $(seq 0 9); do
    local s=${sizes[$((c * 10 + k))]}
    id=$(ipp_print lab "$WORK/label.png" image/png "c$c-j$k" "ATTR keyword media om_$s-label_${s}mm")
    echo "$id" >>"$WORK/client$c.ids"
  done
}
pids=()
for c in 0 1 2; do
  client $c &
  pids+=($!)
done
wait "${pids[@]}"

for c in 0 1 2; do
  [ "$(grep -c '^[0-9]' "$WORK/client$c.ids")" = 10 ] || fail "client $c: not every job was accepted"
  while read -r id; do
    [ -n "$id" ] || continue
    state=$(ipp_wait_job lab "$id")
    [ "$state" = completed ] || fail "job $id ended $state"
  done <"$WORK/client$c.ids"
done

# The printer's stream: thirty whole label jobs, one per size.
tspl_info "$WORK/net.bytes" >"$WORK/stream.info" 2>&1 || fail "the printer's stream does not parse"
grep -q "^30 page(s)" "$WORK/stream.info" || fail "not 30 labels: $(head -1 "$WORK/stream.info")"
# (A status request, ESC ! ?, may come before a label's SIZE line.)
sed -n 's/^.*SIZE \([0-9]*\)mm,\([0-9]*\)mm$/\1x\2/p' "$WORK/stream.info" >"$WORK/order"
[ "$(sort "$WORK/order" | uniq -d)" = "" ] || fail "a label arrived twice: $(sort "$WORK/order" | uniq -d | tr '\n' ' ')"
[ "$(sort -u "$WORK/order" | wc -l)" = 30 ] || fail "labels are missing"
[ "$(grep -c '^ *BITMAP' "$WORK/stream.info")" = 30 ] || fail "not one BITMAP per label"
[ "$(grep -c '^ *PRINT 1,1$' "$WORK/stream.info")" = 30 ] || fail "not one PRINT per label"
for c in 0 1 2; do
  expected=$(printf '%s\n' "${sizes[@]:$((c * 10)):10}")
  got=$(grep -x -F -f <(echo "$expected") "$WORK/order")
  [ "$got" = "$expected" ] || fail "client $c: jobs out of order: $(echo $got)"
done
finish
