# Test harness of lumbrel-app, sourced by its test scripts: starts the
# application on a free loopback port with a state file and spool folder of
# its own under a fresh temporary folder, adds printers, prints over IPP with
# ipptool, waits for jobs, and stops what it started (and nothing else).
#
#   APP=path/to/lumbrel-app TSPL_TOOL=path/to/tspl-tool
#   . harness.sh
#   app_start                       # APP_PORT, APP_PID, WORK
#   app_add_printer lab "file://$WORK/out"
#   id=$(ipp_print lab doc.png image/png job1 'ATTR integer copies 2')
#   ipp_wait_job lab "$id"          # prints the final job-state (completed, ...)
#   check "what" test-expression; ... ; finish
#
# Test servers bind to loopback only.  The client subcommands find the server
# by its domain socket, which PAPPL puts under $SNAP_COMMON for root and
# under $TMPDIR for other users: both point into WORK, so that tests never
# meet another server's socket.

set -u
WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-app-test.XXXXXX")
export SNAP_COMMON="$WORK" TMPDIR="$WORK"
APP_PID=
APP_PORT=
FAILURES=0
TEST_PRINTER_PIDS=

app_cleanup() {
  app_stop
  test_printers_stop
  if [ "$FAILURES" -eq 0 ] && [ -z "${KEEP_WORK:-}" ]; then rm -rf "$WORK"; fi
}
trap app_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# check DESCRIPTION COMMAND...: a failure when the command fails.
check() {
  local what=$1
  shift
  if ! "$@"; then fail "$what"; fi
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed; the server's log and outputs are kept in $WORK" >&2
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! ss -ltnH "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return
    fi
  done
}

# app_start [-o name=value ...]: starts the server (state file and spool
# folder under WORK, file: printers below WORK, TLS off, debug log) and waits until it answers.
app_start() {
  mkdir -p "$WORK/spool"
  local tries
  for tries in 1 2 3 4 5; do
    APP_PORT=$(free_port)
    "$APP" server -o server-port="$APP_PORT" -o spool-directory="$WORK/spool" \
      -o state-file="$WORK/state" -o log-file="$WORK/log" -o log-level=debug \
      -o server-options=no-tls -o file-directory="$WORK" "$@" >>"$WORK/server.out" 2>&1 &
    APP_PID=$!
    local i
    for i in $(seq 1 100); do
      if ! kill -0 "$APP_PID" 2>/dev/null; then break; fi
      if ipptool -T 2 "ipp://127.0.0.1:$APP_PORT/ipp/system" "$HARNESS_DIR/get-system.test" \
           >/dev/null 2>&1; then
        # printer-up-time must have moved on before conformance checks.
        sleep 1
        return 0
      fi
      sleep 0.1
    done
    app_stop
  done
  fail "the application did not start; see $WORK/server.out and $WORK/log"
  return 1
}

# Stops the server this harness started, by its pid.
app_stop() {
  if [ -n "$APP_PID" ]; then
    kill -TERM "$APP_PID" 2>/dev/null
    local i
    for i in $(seq 1 100); do
      kill -0 "$APP_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    APP_PID=
  fi
}

# app_exited SECONDS: true once the server has exited (after a SIGTERM the
# test sent), false if it still runs after that long.
app_exited() {
  local i
  for i in $(seq 1 $(($1 * 10))); do
    kill -0 "$APP_PID" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$APP_PID" 2>/dev/null
}

# Test printers (lumbrel_app_test_printer, TEST_PRINTER in the environment):
# a network printer on a loopback port or a serial printer on a pty, that
# record every byte; status answers from a file.
#   net_printer_start DIR [OPTION...]   socket://127.0.0.1:PORT in PRINTER_URI;
#                                       connection N recorded in DIR/rec.N
#   pty_printer_start DIR [OPTION...]   serial://DIR/tty in PRINTER_URI;
#                                       everything recorded in DIR/rec
# DIR/status holds the status byte in hexadecimal ("00" ready, written here).
# OPTIONs are the printer's (-c BYTES, ...); PRINTER_PID is its pid.
net_printer_start() {
  local dir=$1
  shift
  mkdir -p "$dir"
  echo 00 >"$dir/status"
  "$TEST_PRINTER" net "$dir/port" "$dir/rec" -s "$dir/status" "$@" 2>>"$WORK/printer.out" &
  PRINTER_PID=$!
  TEST_PRINTER_PIDS="$TEST_PRINTER_PIDS $PRINTER_PID"
  local i
  for i in $(seq 1 100); do
    if [ -s "$dir/port" ]; then
      PRINTER_URI="socket://127.0.0.1:$(cat "$dir/port")"
      return 0
    fi
    sleep 0.1
  done
  fail "the network printer in $dir did not start"
  return 1
}

pty_printer_start() {
  local dir=$1
  shift
  mkdir -p "$dir"
  echo 00 >"$dir/status"
  "$TEST_PRINTER" pty "$dir/tty" "$dir/rec" -s "$dir/status" "$@" 2>>"$WORK/printer.out" &
  PRINTER_PID=$!
  TEST_PRINTER_PIDS="$TEST_PRINTER_PIDS $PRINTER_PID"
  local i
  for i in $(seq 1 100); do
    if [ -L "$dir/tty" ]; then
      PRINTER_URI="serial://$dir/tty"
      return 0
    fi
    sleep 0.1
  done
  fail "the serial printer in $dir did not start"
  return 1
}

# stop_pids PID...: ends these processes the test started and waits for each.
stop_pids() {
  local pid
  for pid in "$@"; do
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}

# Stops the test printers this harness started, by their pids.
test_printers_stop() {
  stop_pids $TEST_PRINTER_PIDS
  TEST_PRINTER_PIDS=
}

app_uri() { echo "ipp://localhost:$APP_PORT/ipp/print/$1"; }

# app_add_printer NAME DEVICE-URI: adds a printer of the TSPL driver and
# waits until it answers over IPP.
app_add_printer() {
  case "$2" in file://*) mkdir -p "${2#file://}" ;; esac
  if ! "$APP" add -d "$1" -v "$2" -m tspl_203dpi >>"$WORK/client.out" 2>&1; then
    fail "could not add printer $1 ($2)"
    return 1
  fi
  local i
  for i in $(seq 1 50); do
    if ipptool -T 2 "$(app_uri "$1")" "$HARNESS_DIR/get-printer.test" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "printer $1 does not answer"
  return 1
}

# ipp_request URI OPERATION-FILE: runs one of our own ipptool files.
ipp_request() { ipptool -T 30 -tv "$1" "$2"; }

# ipp_print PRINTER FILE FORMAT JOB-NAME [ATTR-LINE ...]: Print-Job with the
# given extra job attributes (ipptool ATTR lines); prints the job id.
ipp_print() {
  local printer=$1 file=$2 format=$3 name=$4
  shift 4
  local test="$WORK/print-$name.test"
  {
    echo "{ NAME \"print $name\" OPERATION Print-Job"
    echo "  GROUP operation-attributes-tag"
    echo "  ATTR charset attributes-charset utf-8"
    echo "  ATTR naturalLanguage attributes-natural-language en"
    echo "  ATTR uri printer-uri \$uri"
    echo "  ATTR name requesting-user-name test"
    echo "  ATTR name job-name \"$name\""
    echo "  ATTR mimeMediaType document-format $format"
    echo "  GROUP job-attributes-tag"
    local line
    for line in "$@"; do echo "  $line"; done
    echo "  FILE \"$file\""
    echo "  STATUS successful-ok"
    echo "  EXPECT job-id"
    echo "}"
  } >"$test"
  ipptool -T 60 -tv "$(app_uri "$printer")" "$test" 2>&1 | tee -a "${IPP_LOG:-$WORK/ipp.out}" |
    sed -n 's/^ *job-id (integer) = \([0-9]*\)$/\1/p' | head -1
}

# ipp_submit PRINTER FILE FORMAT JOB-NAME [ATTR-LINE ...]: ipp_print as an
# IPP client does it: a server-error-busy answer is retried a second later.
# Prints the job id of the job accepted.
ipp_submit() {
  local i id answer="$WORK/submit-$4.out"
  for i in $(seq 1 60); do
    id=$(IPP_LOG="$answer" ipp_print "$@")
    cat "$answer" >>"$WORK/ipp.out"
    if grep -q 'got server-error-busy' "$answer"; then
      rm -f "$answer"
      sleep 1
      continue
    fi
    rm -f "$answer"
    echo "$id"
    return 0
  done
}

# ipp_wait_job PRINTER JOB-ID: waits until the job has ended; prints its
# job-state (canceled, aborted, completed) or nothing.
ipp_wait_job() {
  local test="$WORK/wait.test"
  cat >"$test" <<EOF
{ NAME "wait for job" OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $2
  ATTR name requesting-user-name test
  STATUS successful-ok
  DELAY "0,0.1"
  EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 1200
  DISPLAY job-state
}
EOF
  # Without -t, ipptool shows the DISPLAYed value under a title line.  A
  # request that found no connection is asked again.
  local state try
  for try in 1 2 3; do
    state=$(ipptool -T 60 "$(app_uri "$1")" "$test" 2>>"$WORK/ipp.err" | tail -1)
    case $state in pending|held|processing|processing-stopped|'') sleep 1 ;; *) break ;; esac
  done
  echo "$state"
}

# The TSPL commands of a job's output, one a line (tspl-tool info).
tspl_info() { "$TSPL_TOOL" info "$1"; }

# job_status PRINTER JOB-ID: "STATE REASONS" of the job.
job_status() {
  cat >"$WORK/job.test" <<EOF
{ OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $2
  STATUS successful-ok
  DISPLAY job-state
  DISPLAY job-state-reasons }
EOF
  ipptool -T 30 "$(app_uri "$1")" "$WORK/job.test" 2>/dev/null | tail -1 | awk '{ print $1, $2 }'
}

# media_size WIDTH HEIGHT: the ipp_submit attribute of a label size in
# hundredths of a millimetre.
media_size() {
  echo "ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension $1 MEMBER integer y-dimension $2 } }"
}

# whole_labels NAME FILE SIZE...: FILE is exactly labels of these sizes
# ("100mm,150mm"), each whole, in this order.
whole_labels() {
  local name=$1 file=$2
  shift 2
  if ! tspl_info "$file" >"$file.info" 2>&1; then
    fail "$name: not whole labels: $(tail -1 "$file.info")"
    return
  fi
  local got
  got=$(sed -n 's/^  SIZE //p' "$file.info" | tr '\n' ' ')
  [ "$got" = "$* " ] || fail "$name: labels $got, not $*"
}


# printer_stream DIR: the bytes the test printer in DIR received, connection
# after connection (rec.1, rec.2, ...).
printer_stream() {
  local n
  ls "$1" | sed -n 's/^rec\.\([0-9]*\)$/\1/p' | sort -n |
    while read -r n; do cat "$1/rec.$n"; done
}

# label_summary INFO: one line per label of tspl_info's output: its SIZE, its
# BITMAPs, the dots they print, its PRINTs.
label_summary() {
  awk '/^page /{ if (p) print s, b, d, n; p = 1; s = ""; b = 0; d = 0; n = 0 }
       /^  SIZE /{ s = $2 }
       /^  BITMAP /{ b++; if (match($0, /, [0-9]+ of them printed/)) d += substr($0, RSTART + 2, RLENGTH - 18) }
       /^  PRINT /{ n++ }
       END { if (p) print s, b, d, n }' "$1"
}

# one_bitmap_per_label PREFIX LABELS: each label of a label_summary file has
# one BITMAP with dots on it and one PRINT (PREFIX begins each failure).
one_bitmap_per_label() {
  local size bitmaps dots prints
  while read -r size bitmaps dots prints; do
    [ "$bitmaps" = 1 ] && [ "$prints" = 1 ] && [ "$dots" -gt 0 ] ||
      fail "${1}label $size: $bitmaps BITMAP(s) with $dots dots, $prints PRINT(s)"
  done <"$2"
}

# job_message PRINTER JOB-ID: the job's job-state-message.
job_message() {
  cat >"$WORK/message.test" <<EOF
{ OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $2
  STATUS successful-ok
  DISPLAY job-state-message }
EOF
  ipptool -T 30 "$(app_uri "$1")" "$WORK/message.test" 2>/dev/null | tail -1 | sed 's/^ *//'
}

# cancel_job PRINTER JOB-ID: Cancel-Job; ipptool's report goes to
# $WORK/cancel-JOB-ID.out, its exit status is the function's.
cancel_job() {
  cat >"$WORK/cancel-$2.test" <<EOF
{ OPERATION Cancel-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $2
  ATTR name requesting-user-name test
  STATUS successful-ok }
EOF
  ipptool -T 30 -t "$(app_uri "$1")" "$WORK/cancel-$2.test" >"$WORK/cancel-$2.out"
}

# jobs_completed PRINTER IDS-FILE: each job of IDS-FILE ("NAME JOB-ID" lines,
# JOB-ID "none" for a job not accepted) was accepted and ends completed.
jobs_completed() {
  local name id state
  while read -r name id; do
    if [ "$id" = none ]; then
      fail "$name: not accepted"
      continue
    fi
    state=$(ipp_wait_job "$1" "$id")
    [ "$state" = completed ] || fail "$name (job $id): ended ${state:-without an end}"
  done <"$2"
}

# printer_id PRINTER: the printer-id the printer answers over IPP.
printer_id() {
  cat >"$WORK/id.test" <<'EOF'
{ OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-id
  STATUS successful-ok
  DISPLAY printer-id }
EOF
  ipptool -T 10 "$(app_uri "$1")" "$WORK/id.test" 2>/dev/null | tail -1 | tr -d ' '
}

HARNESS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
