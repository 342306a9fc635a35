#!/bin/bash
# The line ends that complete a label cut off in the middle: never more than
# the printer's largest bitmap needs, whatever the label mark says, and
# ended by a cancel.
#   a) a raw TSPL job far larger than any bitmap, cut off by a network
#      printer that hangs up: the next job's line ends complete the largest
#      bitmap, no more;
#   b) a raster job cut off the same way: its label's bytes, within the bound;
#   c) a damaged label mark: logged and ignored, no line ends;
#   d) Cancel-Job while the line ends go to a slow serial printer: the job
#      ends canceled at once, the line ends stop, and the next job sends
#      them again and prints whole.
#   APP TSPL_TOOL RASTER_TOOL TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

# The driver's largest page: 104 x 999 mm at 203 dpi, with a millimetre's
# room each way: 840 dots (105 bytes) x 7993 rows.  Its bitmap and the line
# end after it, in whole CR LF pairs.
LARGEST=$((105 * 7993))
FILL=$(((LARGEST + 3) / 2 * 2))

app_start || finish
"$RASTER_TOOL" "$WORK/big.pwg" pwg sgray 832 7992
"$RASTER_TOOL" "$WORK/small.pwg" pwg sgray 400 240
# 3 MB of TSPL without a BITMAP.
yes 'CLS' | head -c 3000000 | sed 's/$/\r/' >"$WORK/big.tspl"

ends_as() {
  ipp_wait_job "$2" "$3" >/dev/null
  local got
  got=$(job_status "$2" "$3")
  [ "$got" = "$4" ] || fail "$1: job $3 ended '$got', not '$4'"
}

# leading_line_ends FILE: how many bytes of CR and LF the file starts with.
leading_line_ends() {
  local at
  at=$(LC_ALL=C grep -obam1 -P '[^\r\n]' "$1" | head -1 | cut -d: -f1)
  echo "${at:-$(stat -c %s "$1")}"
}

# after_cut DIR: the connections after the one cut off (the first that
# carried anything), back to back.
after_cut() {
  local cut
  cut=$(ls "$1" | sed -n 's/^rec\.\([0-9]*\)$/\1/p' | sort -n |
    while read -r n; do [ -s "$1/rec.$n" ] && echo "$n" && break; done)
  ls "$1" | sed -n 's/^rec\.\([0-9]*\)$/\1/p' | sort -n |
    while read -r n; do [ "$n" -gt "$cut" ] && cat "$1/rec.$n"; done >"$1/after"
}

# --- a) a raw job cut off ----------------------------------------------------
net_printer_start "$WORK/raw" -c 20000 || finish
app_add_printer raw "$PRINTER_URI" || finish
a1=$(ipp_submit raw "$WORK/big.tspl" application/vnd.tspl raw-big)
ends_as "raw cut off" raw "$a1" "aborted aborted-by-system"
a2=$(ipp_submit raw "$WORK/small.pwg" image/pwg-raster raw-next)
ends_as "after the raw job" raw "$a2" "completed job-completed-successfully"
after_cut "$WORK/raw"
got=$(leading_line_ends "$WORK/raw/after")
[ "$got" = "$FILL" ] || fail "raw: $got bytes of line ends, not $FILL (the largest bitmap and its line end)"
whole_labels "raw" "$WORK/raw/after" 100mm,150mm

# --- b) a raster job cut off -------------------------------------------------
net_printer_start "$WORK/ras" -c 20000 || finish
app_add_printer ras "$PRINTER_URI" || finish
b1=$(ipp_submit ras "$WORK/big.pwg" image/pwg-raster ras-big)
ends_as "raster cut off" ras "$b1" "aborted aborted-by-system"
b2=$(ipp_submit ras "$WORK/small.pwg" image/pwg-raster ras-next)
ends_as "after the raster job" ras "$b2" "completed job-completed-successfully"
after_cut "$WORK/ras"
got=$(leading_line_ends "$WORK/ras/after")
[ "$got" -ge $((104 * 7992)) ] && [ "$got" -le "$FILL" ] ||
  fail "raster: $got bytes of line ends, not its label's (at least $((104 * 7992)), at most $FILL)"
whole_labels "raster" "$WORK/ras/after" 100mm,150mm

# --- c) a damaged mark -------------------------------------------------------
# The raster printer's mark (its second printer) says a label of a trillion
# bytes is open, as no mark this program writes does.
printf 'job 5 bytes 1000000000000 open 1\n' >"$WORK/spool/printer-2.label-mark"
mv "$WORK/ras/after" "$WORK/ras/after.b"
connections=$(ls "$WORK/ras" | grep -c '^rec\.')
c1=$(ipp_submit ras "$WORK/small.pwg" image/pwg-raster ras-damaged)
ends_as "damaged mark" ras "$c1" "completed job-completed-successfully"
grep -q "label mark in the spool folder is damaged; it is ignored" "$WORK/log" ||
  fail "damaged mark: not logged"
last=$(ls "$WORK/ras" | sed -n 's/^rec\.\([0-9]*\)$/\1/p' | sort -n | tail -1)
[ "$last" -gt "$connections" ] || fail "damaged mark: the job reached no new connection"
got=$(leading_line_ends "$WORK/ras/rec.$last")
[ "$got" = 0 ] || fail "damaged mark: $got bytes of line ends sent"
whole_labels "damaged mark" "$WORK/ras/rec.$last" 100mm,150mm

# --- d) Cancel-Job during the line ends --------------------------------------
# A serial printer that stops taking data after 5000 bytes of the first job
# (cut off when the port gives up, after 2 s), is reset, then reads 400 KB a
# second: the next job's line ends would take two seconds.
pty_printer_start "$WORK/slow" -c 5000 -r 400000 || finish
SLOW_PID=$PRINTER_PID
app_add_printer slow "$PRINTER_URI?timeout=2" || finish
d1=$(ipp_submit slow "$WORK/big.pwg" image/pwg-raster slow-big)
ends_as "slow cut off" slow "$d1" "aborted aborted-by-system"
kill -USR1 "$SLOW_PID"
sleep 0.3
base=$(stat -c %s "$WORK/slow/rec")
d2=$(ipp_submit slow "$WORK/small.pwg" image/pwg-raster slow-canceled)
for i in $(seq 1 100); do
  [ "$(stat -c %s "$WORK/slow/rec")" -ge $((base + 40000)) ] && break
  sleep 0.05
done
[ "$(stat -c %s "$WORK/slow/rec")" -ge $((base + 40000)) ] ||
  fail "cancel: the line ends had not started before the cancel"
cancel_job slow "$d2" || fail "cancel: Cancel-Job refused (see $WORK/cancel-$d2.out)"
canceled_at=$(date +%s%N)
# The cancel takes effect within a second: within two, generously, the job
# has ended.
for i in $(seq 1 40); do
  case $(job_status slow "$d2") in canceled*) break ;; esac
  sleep 0.05
done
took=$((($(date +%s%N) - canceled_at) / 1000000))
ends_as "cancel during the line ends" slow "$d2" "canceled job-canceled-by-user"
[ "$took" -le 2000 ] || fail "cancel: the job ended $took ms after Cancel-Job"
sleep 0.5
sent=$(($(stat -c %s "$WORK/slow/rec") - base))
[ "$sent" -lt $((FILL / 2)) ] || fail "cancel: $sent bytes of line ends went out after the cancel"
# The mark is still open: the next job sends the line ends again, whole.
base=$(stat -c %s "$WORK/slow/rec")
d3=$(ipp_submit slow "$WORK/small.pwg" image/pwg-raster slow-next)
ends_as "after the cancel" slow "$d3" "completed job-completed-successfully"
# (The slow printer reads what the port's queue still holds.)
size=-1
while [ "$size" != "$(stat -c %s "$WORK/slow/rec")" ]; do
  size=$(stat -c %s "$WORK/slow/rec")
  sleep 0.5
done
tail -c +$((base + 1)) "$WORK/slow/rec" >"$WORK/slow/after"
got=$(leading_line_ends "$WORK/slow/after")
[ "$got" -ge $((104 * 7992)) ] && [ "$got" -le "$FILL" ] ||
  fail "after the cancel: $got bytes of line ends, not the cut-off label's"
whole_labels "after the cancel" "$WORK/slow/after" 100mm,150mm

finish
