#!/bin/bash
# Printers that fail in the middle of a job, and a restart with jobs queued:
# no job is lost without IPP showing it, no part of a label reaches the
# printer after the fault, and the printer's settings outlive the restart.
#   a) a network printer that hangs up in the middle of a label;
#   b) a serial printer (pty) that stops taking data;
#   c) a serial printer that stops taking data while the job's last bytes
#      wait in PAPPL's buffer;
#   d) Cancel-Job while a large label goes to a serial printer that has
#      stopped, then takes data again;
#   e) SIGTERM while a job is under way and two wait in the queue, then a
#      start on the same state file and spool folder;
#   f) SIGKILL in the middle of a label, with a job queued behind it, then a
#      start on the same state file and spool folder.
#   APP TSPL_TOOL RASTER_TOOL TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish

# A label far larger than what the kernel buffers between the application and
# the printer (832 x 7992 dots: 831 KB), and a small one.
"$RASTER_TOOL" "$WORK/big.pwg" pwg sgray 832 7992
"$RASTER_TOOL" "$WORK/small.pwg" pwg sgray 400 240
convert -size 600x400 xc:white -fill black -draw "rectangle 60,60 540,340" PNG24:"$WORK/label.png"

# ends_as NAME PRINTER JOB-ID "STATE REASONS": waits for the job's end.
ends_as() {
  ipp_wait_job "$2" "$3" >/dev/null
  local got
  got=$(job_status "$2" "$3")
  [ "$got" = "$4" ] || fail "$1: job $3 ended '$got', not '$4'"
}

# --- a) a network printer hangs up in the middle of a label ----------------
# It hangs up after 5000 bytes of the first job: the job is aborted (its
# bytes had left the application, but the printer never confirmed them), and
# the next job arrives whole on a connection of its own.
net_printer_start "$WORK/net" -c 5000 || finish
app_add_printer net "$PRINTER_URI" || finish
a1=$(ipp_submit net "$WORK/big.pwg" image/pwg-raster net-big)
ends_as "network hang-up" net "$a1" "aborted aborted-by-system"
a2=$(ipp_submit net "$WORK/small.pwg" image/pwg-raster net-small)
ends_as "network after the hang-up" net "$a2" "completed job-completed-successfully"
# The connections after the one cut hold whole labels: only the next job's.
cut=$(grep -l . "$WORK"/net/rec.* | head -1)
ls "$WORK/net" | sed -n 's/^rec\.\([0-9]*\)$/\1/p' | sort -n |
  while read -r n; do [ "$n" -gt "${cut##*.}" ] && cat "$WORK/net/rec.$n"; done >"$WORK/net/after"
[ "$(stat -c %s "$cut")" = 5000 ] || fail "network: the printer took $(stat -c %s "$cut") bytes, not 5000"
whole_labels "network" "$WORK/net/after" 100mm,150mm
# A printer that hangs up as soon as a small label's first byte arrives: the
# whole label may have been accepted by the system by then, and the job must
# still end aborted.
net_printer_start "$WORK/net1" -c 1 || finish
app_add_printer net1 "$PRINTER_URI" || finish
a3=$(ipp_submit net1 "$WORK/small.pwg" image/pwg-raster net1-small)
ends_as "network hang-up at once" net1 "$a3" "aborted aborted-by-system"

# --- b) a serial printer stops taking data ---------------------------------
# It stops after 5000 bytes; the job fails after the port's time-out (2 s),
# what the application still held is dropped, and once the printer is reset
# the next job is all it gets.
pty_printer_start "$WORK/serial" -c 5000 || finish
SERIAL_PID=$PRINTER_PID
app_add_printer serial "$PRINTER_URI?timeout=2" || finish
b1=$(ipp_submit serial "$WORK/big.pwg" image/pwg-raster serial-big)
ends_as "serial stall" serial "$b1" "aborted aborted-by-system"
kill -USR1 "$SERIAL_PID"
b2=$(ipp_submit serial "$WORK/small.pwg" image/pwg-raster serial-small)
ends_as "serial after the stall" serial "$b2" "completed job-completed-successfully"
tail -c +5001 "$WORK/serial/rec" >"$WORK/serial/after"
whole_labels "serial" "$WORK/serial/after" 100mm,150mm

# --- c) a printer that stops while the job's writes wait in PAPPL ---------
# Raw TSPL of 6000 bytes, 20 copies, to a printer that takes nothing: each
# copy is smaller than what PAPPL buffers, so that its bytes reach the port
# only when the job flushes them.  The copies that fit the pty's queue go in;
# the flush of the next one fails after the port's time-out (2 s), which
# PAPPL does not report: the job must end aborted all the same.
pty_printer_start "$WORK/full" -c 0 || finish
app_add_printer full "$PRINTER_URI?timeout=2" || finish
for i in $(seq 1 1200); do printf 'CLS\r\n'; done >"$WORK/cls.tspl"
f1=$(ipp_submit full "$WORK/cls.tspl" application/vnd.tspl full-copies 'ATTR integer copies 20')
ends_as "stop at a flush" full "$f1" "aborted aborted-by-system"

# --- d) Cancel-Job while a label goes out -----------------------------------
# The printer stops after 5000 bytes of a label far larger than the pty
# holds (the PNG on 100 x 150 mm: a 117 KB BITMAP), the job is canceled while
# it waits, and the printer takes data again: the label that had begun goes
# out whole (a BITMAP short of its data would swallow what follows), nothing
# follows it, and the job ends canceled.
pty_printer_start "$WORK/cancel" -c 5000 || finish
CANCEL_PID=$PRINTER_PID
app_add_printer cancel "$PRINTER_URI?timeout=30" || finish
d1=$(ipp_submit cancel "$WORK/label.png" image/png cancel-png)
for i in $(seq 1 300); do
  [ "$(stat -c %s "$WORK/cancel/rec")" -ge 5000 ] && break
  sleep 0.1
done
before=$(job_status cancel "$d1")
[ "$before" = "processing job-printing" ] || fail "cancel: job $d1 is '$before' before the cancel"
cancel_job cancel "$d1" || fail "cancel: Cancel-Job refused (see $WORK/cancel-$d1.out)"
kill -USR2 "$CANCEL_PID"
ends_as "cancel" cancel "$d1" "canceled job-canceled-by-user"
whole_labels "cancel" "$WORK/cancel/rec" 100mm,150mm

# --- e) a restart with jobs queued ------------------------------------------
# Settings first, then a job to a serial printer that stops taking data in
# the middle of it, and two more queued behind it; SIGTERM while the first
# job waits on the printer, which then takes data again.  PAPPL lets the
# queued jobs print before it exits: every label whole and in order.
# Started again on the same state and spool, the jobs are known as printed
# and the settings are there.
pty_printer_start "$WORK/queue" -c 5000 || finish
QUEUE_PID=$PRINTER_PID
app_add_printer queue "$PRINTER_URI?timeout=30" || finish
cat >"$WORK/set-settings.test" <<'END'
{ OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  GROUP printer-attributes-tag
  ATTR keyword label-mode-configured cutter
  ATTR keyword dither-default diffusion
  STATUS successful-ok }
END
cat >"$WORK/get-settings.test" <<'END'
{ OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes label-mode-configured,dither-default
  STATUS successful-ok
  EXPECT label-mode-configured WITH-VALUE cutter
  EXPECT dither-default WITH-VALUE diffusion }
END
ipptool -T 30 -t "$(app_uri queue)" "$WORK/set-settings.test" "$WORK/get-settings.test" \
  >"$WORK/settings.out" || fail "restart: settings not made (see $WORK/settings.out)"
c1=$(ipp_submit queue "$WORK/label.png" image/png queued-1)
c2=$(ipp_submit queue "$WORK/label.png" image/png queued-2 "$(media_size 5000 3000)")
c3=$(ipp_submit queue "$WORK/label.png" image/png queued-3 "$(media_size 6000 3000)")
for i in $(seq 1 300); do
  [ "$(stat -c %s "$WORK/queue/rec")" -ge 5000 ] && break
  sleep 0.1
done
before="$(job_status queue "$c1") / $(job_status queue "$c2") / $(job_status queue "$c3")"
[ "$before" = "processing job-printing / pending none / pending none" ] ||
  fail "restart: jobs are '$before' before the stop"
kill -TERM "$APP_PID"
sleep 1
kill -USR2 "$QUEUE_PID"
app_exited 90 || fail "restart: still running 90 s after SIGTERM"
app_stop
app_start || finish
for id in "$c1" "$c2" "$c3"; do
  ends_as "restart" queue "$id" "completed job-completed-successfully"
done
ipptool -T 30 -t "$(app_uri queue)" "$WORK/get-settings.test" >"$WORK/settings.out" ||
  fail "restart: settings not kept (see $WORK/settings.out)"
whole_labels "restart" "$WORK/queue/rec" 100mm,150mm 50mm,30mm 60mm,30mm
[ "$(grep -c '^  SET CUTTER 1$' "$WORK/queue/rec.info")" = 3 ] ||
  fail "restart: the labels are not all cut"

# --- f) a hard stop in the middle of a label --------------------------------
# The serial printer stops after 5000 bytes of a 117 KB label, a second job
# waits behind it, and the application is killed once the state file has
# the second job and its document's name (which it gets once the whole
# document has come).  The printer then takes data again: it is inside the
# first label's BITMAP and would take the next bytes as the rest of it.
# Started again, the application shows the first job aborted (not printing
# for ever), prints the second, and the printer ends up with exactly one
# label, the second job's, whole.
pty_printer_start "$WORK/crash" -c 5000 || finish
CRASH_PID=$PRINTER_PID
app_add_printer crash "$PRINTER_URI?timeout=30" || finish
g1=$(ipp_submit crash "$WORK/label.png" image/png crash-1)
for i in $(seq 1 300); do
  [ "$(stat -c %s "$WORK/crash/rec")" -ge 5000 ] && break
  sleep 0.1
done
g2=$(ipp_submit crash "$WORK/label.png" image/png crash-2 "$(media_size 5000 3000)")
for i in $(seq 1 100); do
  grep -q "^Job .*filename=.* id=\"$g2\"" "$WORK/state" && break
  sleep 0.1
done
grep -q "^Job .*filename=.* id=\"$g2\"" "$WORK/state" ||
  fail "hard stop: job $g2 is not in the state file 10 s after it came"
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=
kill -USR2 "$CRASH_PID"
app_start || finish
ends_as "hard stop" crash "$g1" "aborted aborted-by-system"
ends_as "after the hard stop" crash "$g2" "completed job-completed-successfully"
kept=$(ls -A "$WORK/spool" | grep '^\.kept-')
[ -z "$kept" ] || fail "hard stop: left in the spool folder: $kept"
if ! tspl_info "$WORK/crash/rec" >"$WORK/crash/rec.info" 2>&1; then
  fail "hard stop: the printer was left inside a BITMAP: $(tail -1 "$WORK/crash/rec.info")"
else
  [ "$(grep -c '^  PRINT ' "$WORK/crash/rec.info")" = 1 ] ||
    fail "hard stop: the printer printed $(grep -c '^  PRINT ' "$WORK/crash/rec.info") labels, not 1"
  [ "$(sed -n 's/^  SIZE //p' "$WORK/crash/rec.info" | tail -1)" = 50mm,30mm ] ||
    fail "hard stop: the label printed is not the second job's"
fi

finish
