#!/bin/bash
# Values checked where they come in, over IPP (ipptool and `lumbrel-app add`):
#   a) device URIs that name no usable port are refused at `add`, the
#      message naming the fault, and no printer is made;
#   b) Set-Printer-Attributes with a value outside what the printer
#      advertises is refused (client-error-attributes-or-values-not-supported)
#      and stores nothing; a value within it is stored;
#   c) a job with such a value is refused the same way and never printed.
#   APP in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish

# --- a) device URIs at add ---------------------------------------------------
: >"$WORK/regular-file"
pty_dir="$WORK/pty"
pty_printer_start "$pty_dir" || finish
PTY=${PRINTER_URI#serial://}
# URI | words the refusal must hold
CASES="
serial://$WORK/regular-file|is not a character device
parallel://$WORK/regular-file|is not a character device
serial:///dev/null|is not a serial port
serial://$WORK/absent|No such file or directory
serial://$PTY?baud=abc|baud is a number from 50 to 4000000
serial://$PTY?baud=0|baud is a number from 50 to 4000000
serial://$PTY?timeout=-5|timeout is a number of seconds from 1 to 3600
serial://$PTY?timeout=99999999999999|timeout is a number of seconds from 1 to 3600
serial://$PTY?speed=9600|unknown option 'speed'
serial://|serial:///PATH
socket://127.0.0.1:9100/?timeout=0|timeout is a number of seconds from 1 to 3600
"
n=0
while IFS='|' read -r uri words; do
  [ -n "$uri" ] || continue
  n=$((n + 1))
  if "$APP" add -d bad$n -v "$uri" -m tspl_203dpi >"$WORK/add-$n.out" 2>&1; then
    fail "add $uri: accepted"
  elif ! grep -qF "$words" "$WORK/add-$n.out"; then
    fail "add $uri: the refusal does not say '$words': $(cat "$WORK/add-$n.out")"
  fi
done <<<"$CASES"
"$APP" printers >"$WORK/printers.out" 2>&1 || fail "lumbrel-app printers failed: $(cat "$WORK/printers.out")"
grep -q '^bad' "$WORK/printers.out" && fail "refused printers were made: $(cat "$WORK/printers.out")"
# The same port with good options is taken.
app_add_printer good "serial://$PTY?baud=19200&timeout=5" || fail "a good serial URI is refused"

# --- b) Set-Printer-Attributes ---------------------------------------------
app_add_printer lab "file://$WORK/out" || finish

# set_attr NAME 'ATTR line' EXPECTED-STATUS: one Set-Printer-Attributes.
set_attr() {
  cat >"$WORK/set.test" <<EOF
{ OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  GROUP printer-attributes-tag
  $2
  STATUS $3 }
EOF
  ipptool -T 30 -t "$(app_uri lab)" "$WORK/set.test" >"$WORK/set-$1.out" 2>&1 ||
    fail "Set-Printer-Attributes $1: not $3 (see $WORK/set-$1.out)"
}

# The stored values, one 'name = value' a line.
stored() {
  cat >"$WORK/get.test" <<'EOF'
{ OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes gap-height-default,dither-default,transfer-default,print-speed-default,label-mode-configured,label-tear-offset-configured,printer-darkness-configured,print-darkness-default,media-col-default
  STATUS successful-ok
  DISPLAY gap-height-default DISPLAY dither-default DISPLAY transfer-default
  DISPLAY print-speed-default DISPLAY label-mode-configured DISPLAY label-tear-offset-configured
  DISPLAY printer-darkness-configured DISPLAY print-darkness-default DISPLAY media-col-default }
EOF
  ipptool -T 30 -tv "$(app_uri lab)" "$WORK/get.test" 2>&1 | sed -n '/RECEIVED/,$p' |
    grep -E '^ +[a-z-]+ \(' | grep -v -e 'attributes-' -e 'status-code' | sort
}

# The printer's section of the state file, once the server has written it
# (it does within a second of a change).
stored_state() {
  sleep 1.5
  sed -n '/^<Printer .*name="lab"/,/^<\/Printer>/p' "$WORK/state"
}

before=$(stored)
before_state=$(stored_state)
[ -n "$before" ] && [ -n "$before_state" ] || fail "the printer's settings cannot be read"
# attribute line | what it is
JUNK='
ATTR integer gap-height-default -50|a negative gap
ATTR integer gap-height-default -2000000000|a gap far out of range
ATTR keyword gap-height-default abc|a gap that is no number
ATTR keyword dither-default sharp|a dither the printer has not
ATTR keyword transfer-default stream|a transfer the printer has not
ATTR integer print-speed-default 999999|a speed beyond 6 in/s
ATTR integer print-speed-default 0|a speed below 2 in/s
ATTR keyword label-mode-configured rewind|a label mode the printer has not
ATTR keyword label-mode-configured junk|no label mode
ATTR integer label-tear-offset-configured 9999|a stop offset beyond 0.2 in
ATTR integer printer-darkness-configured 500|a darkness beyond 100 %
ATTR integer print-darkness-default -101|a darkness default below -100
ATTR collection media-col-default { MEMBER keyword media-tracking bogus }|no media tracking
ATTR collection media-col-default { MEMBER integer media-left-offset 5000 }|an offset beyond 8 mm
'
i=0
while IFS='|' read -r line what; do
  [ -n "$line" ] || continue
  i=$((i + 1))
  set_attr "junk-$i" "$line" client-error-attributes-or-values-not-supported
done <<<"$JUNK"
after=$(stored)
[ "$after" = "$before" ] || fail "refused values were stored: before
$before
after
$after"
[ "$(stored_state)" = "$before_state" ] || fail "refused values reached the state file"
# Values within what the printer takes are stored.
set_attr good 'ATTR integer gap-height-default 406 ATTR integer print-speed-default 7620 ATTR keyword dither-default ordered' successful-ok
stored | grep -q 'gap-height-default (integer) = 406' || fail "gap-height-default 406 was not stored"
stored_state | grep -q '^print-speed-default 7620$' || fail "print-speed-default 7620 was not stored"

# --- c) job attributes --------------------------------------------------------
printf 'SIZE 50 mm,30 mm\r\nCLS\r\nPRINT 1,1\r\n' >"$WORK/raw.tspl"
job_junk() {
  local name=$1
  shift
  cat >"$WORK/job-$name.test" <<EOF
{ OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name test
  ATTR name job-name "$name"
  ATTR mimeMediaType document-format application/vnd.tspl
  GROUP job-attributes-tag
  $*
  FILE "$WORK/raw.tspl"
  STATUS client-error-attributes-or-values-not-supported }
EOF
  ipptool -T 30 -tv "$(app_uri lab)" "$WORK/job-$name.test" >"$WORK/job-$name.out" 2>&1 ||
    fail "job $name ($*): not refused (see $WORK/job-$name.out)"
}
job_junk gap-abc 'ATTR keyword gap-height abc'
job_junk gap-negative 'ATTR integer gap-height -2000000000'
job_junk gap-large 'ATTR integer gap-height 1001'
job_junk dither 'ATTR keyword dither sharp'
job_junk transfer 'ATTR keyword transfer stream'
job_junk tracking 'ATTR collection media-col { MEMBER keyword media-tracking bogus }'
job_junk offset 'ATTR collection media-col { MEMBER integer media-top-offset -1 }'
grep -q 'status-message .*gap-height' "$WORK/job-gap-abc.out" || fail "the refusal of gap-height=abc does not name it"
# None of them became a job; a good one prints.
id=$(ipp_print lab "$WORK/raw.tspl" application/vnd.tspl good 'ATTR integer gap-height 203' 'ATTR keyword dither ordered')
[ -n "$id" ] || fail "a job with good values was refused"
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "the job with good values did not complete"
[ "$id" = 1 ] || fail "refused jobs were made: the good job is job $id"

finish
