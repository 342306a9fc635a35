#!/bin/bash
# Printers that stop taking data hold no job for ever, and a printer that
# never answers the status query holds no IPP client:
#   a) a network printer that stops reading: the job fails after the
#      printer's time-out (?timeout=2), the log saying why;
#   b) the same with a long time-out (30 s): Cancel-Job ends the job within
#      a few seconds;
#   c) a serial printer (pty) that stops reading: Cancel-Job ends the job
#      within a few seconds;
#   d) a network printer that never answers ESC ! ?: Get-Printer-Attributes
#      answers at once while the question goes to the printer.
#   APP TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish

# Raw TSPL far larger than what the kernel buffers between the application
# and a printer that reads nothing (6 MB of CLS lines).
yes $'CLS\r' | head -c 6000000 >"$WORK/big.tspl"

# wait_recorded FILE BYTES: until the printer has recorded that much.
wait_recorded() {
  local i
  for i in $(seq 1 300); do
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# cancel_printing WHAT PRINTER JOB-ID: the job, while printing, is canceled
# and ends so within 10 s.
cancel_printing() {
  local before
  before=$(job_status "$2" "$3")
  [ "$before" = "processing job-printing" ] || fail "$1: job $3 is '$before' before the cancel"
  cancel_job "$2" "$3" || fail "$1: Cancel-Job refused (see $WORK/cancel-$3.out)"
  ends_within "$1" "$2" "$3" "canceled job-canceled-by-user" 10
}

# first_data_record DIR: the record of the first connection that carried data.
first_data_record() { grep -l . "$1"/rec.* 2>/dev/null | head -1; }

# ends_within NAME PRINTER JOB-ID "STATE REASONS" SECONDS: the job ends so,
# within that long.
ends_within() {
  local start=$SECONDS got
  ipp_wait_job "$2" "$3" >/dev/null
  got=$(job_status "$2" "$3")
  [ "$got" = "$4" ] || fail "$1: job $3 ended '$got', not '$4'"
  [ $((SECONDS - start)) -le "$5" ] || fail "$1: job $3 took $((SECONDS - start)) s to end, not at most $5"
}

# --- a) the printer's time-out ------------------------------------------------
net_printer_start "$WORK/stall" -n 1000 || finish
app_add_printer stall "$PRINTER_URI/?timeout=2" || finish
stall_port=${PRINTER_URI##*:}
a1=$(ipp_submit stall "$WORK/big.tspl" application/vnd.tspl stall-big)
# 2 s without progress, and the time the job takes to get there.
ends_within "time-out" stall "$a1" "aborted aborted-by-system" 20
grep -q "127.0.0.1:$stall_port: the printer took no data for 2 seconds" "$WORK/log" ||
  fail "time-out: the log does not say the printer took no data for 2 seconds"

# --- b) cancel on the network ---------------------------------------------------
net_printer_start "$WORK/netcancel" -n 1000 || finish
app_add_printer netcancel "$PRINTER_URI/?timeout=30" || finish
b1=$(ipp_submit netcancel "$WORK/big.tspl" application/vnd.tspl net-cancel)
for i in $(seq 1 100); do
  rec=$(first_data_record "$WORK/netcancel")
  [ -n "$rec" ] && break
  sleep 0.1
done
wait_recorded "$rec" 1000 || fail "network cancel: the printer got no data"
sleep 1
cancel_printing "network cancel" netcancel "$b1"

# --- c) cancel on a serial port -----------------------------------------------
pty_printer_start "$WORK/serial" -c 1000 || finish
app_add_printer serial "$PRINTER_URI?timeout=30" || finish
c1=$(ipp_submit serial "$WORK/big.tspl" application/vnd.tspl serial-cancel)
wait_recorded "$WORK/serial/rec" 1000 || fail "serial cancel: the printer got no data"
sleep 1
cancel_printing "serial cancel" serial "$c1"

# --- d) a printer that never answers the status query -----------------------------
# It answers until it is added, then falls silent.
net_printer_start "$WORK/silent" || finish
app_add_printer silent "$PRINTER_URI" || finish
rm -f "$WORK/silent/status"
asked_before=$(ls "$WORK/silent" | grep -c '^rec\.')
slowest=0
for i in 1 2 3; do
  sleep 2.2   # PAPPL asks the printer at most once a second
  start=$(date +%s%N)
  ipptool -T 30 "$(app_uri silent)" "$HARNESS_DIR/get-printer.test" >/dev/null 2>&1 ||
    fail "silent printer: Get-Printer-Attributes failed"
  took=$((($(date +%s%N) - start) / 1000000))
  [ "$took" -gt "$slowest" ] && slowest=$took
done
asked=$(($(ls "$WORK/silent" | grep -c '^rec\.') - asked_before))
[ "$asked" -ge 1 ] || fail "silent printer: the printer was never asked its status"
# The answer does not wait for the printer (whose question waits 1 s).
[ "$slowest" -lt 2000 ] || fail "silent printer: Get-Printer-Attributes took $slowest ms"

finish
