#!/bin/bash
# SIGTERM while printers cannot be reached, then a start on the same state
# file and spool folder once they can: no queued job is lost.
#   A network printer that is off (its port refuses connections) and a
#   serial printer whose device is missing, three jobs queued on each.  PAPPL
#   keeps running for up to a minute after SIGTERM while jobs wait, then
#   exits with them queued.  Started again with both printers there (PAPPL
#   starts the queued jobs while it reads the state file, before it runs),
#   every job prints, each label whole, in the order the jobs came, and
#   nothing twice.
#   APP TSPL_TOOL TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish

convert -size 600x400 xc:white -fill black -draw "rectangle 60,60 540,340" PNG24:"$WORK/label.png"

NET_PORT=$(free_port)
app_add_printer net "socket://127.0.0.1:$NET_PORT" || finish
# The serial printer is there when it is added (a port that is not there is
# refused), then goes with its device.
pty_printer_start "$WORK/serial" || finish
app_add_printer serial "serial://$WORK/serial/tty" || finish
test_printers_stop
ids=
for p in net serial; do
  ids="$ids $p:$(ipp_submit $p "$WORK/label.png" image/png $p-1)"
  ids="$ids $p:$(ipp_submit $p "$WORK/label.png" image/png $p-2 "$(media_size 5000 3000)")"
  ids="$ids $p:$(ipp_submit $p "$WORK/label.png" image/png $p-3 "$(media_size 6000 3000)")"
done
# Each printer's first job waits for its device, the others behind it.
for p in net serial; do
  got=
  for i in $(seq 1 100); do
    got=$(for j in $ids; do [ "${j%%:*}" = $p ] && job_status $p "${j#*:}" | cut -d' ' -f1; done | tr '\n' ' ')
    [ "$got" = "processing pending pending " ] && break
    sleep 0.1
  done
  [ "$got" = "processing pending pending " ] || fail "$p: jobs are '$got' before the stop"
done

kill -TERM "$APP_PID"
app_exited 120 || fail "still running 120 s after SIGTERM"
app_stop
# What the stop left, for a look when a check fails.
cp "$WORK/state" "$WORK/state.stopped"
ls "$WORK/spool" >"$WORK/spool.stopped"
mv "$WORK/log" "$WORK/log.stopped"

# The printers are back where the application knew them.
net_printer_start "$WORK/net" -p "$NET_PORT" || finish
pty_printer_start "$WORK/serial" || finish
app_start || finish
# All six jobs end within a minute (they print in seconds).
end=$((SECONDS + 60))
while [ $SECONDS -lt $end ]; do
  left=0
  for j in $ids; do
    case $(job_status "${j%%:*}" "${j#*:}") in completed*|canceled*|aborted*) ;; *) left=1 ;; esac
  done
  [ $left = 0 ] && break
  sleep 1
done
for j in $ids; do
  got=$(job_status "${j%%:*}" "${j#*:}")
  [ "$got" = "completed job-completed-successfully" ] || fail "${j%%:*}: job ${j#*:} is '$got' after the restart"
done
ls "$WORK/net" | sed -n 's/^rec\.\([0-9]*\)$/\1/p' | sort -n |
  while read -r n; do cat "$WORK/net/rec.$n"; done >"$WORK/net/all"
whole_labels net "$WORK/net/all" 100mm,150mm 50mm,30mm 60mm,30mm
whole_labels serial "$WORK/serial/rec" 100mm,150mm 50mm,30mm 60mm,30mm

finish
