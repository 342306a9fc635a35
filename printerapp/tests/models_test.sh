#!/bin/bash
# The two drivers and the choice between them: "drivers" lists both; a job
# on the 300-dpi driver is a 4 in label 1200 dots (150 bytes) across; "add -m
# auto" picks the driver from the device ID a network test printer reports
# over SNMP (as a network printer answers its printer MIB), for each rule of
# the device ID table, and refuses a printer no rule knows, saying why;
# printers added while the server runs keep their ids over a restart, and
# the next one gets a new id.
#
# The SNMP agent must listen on UDP port 161 of 127.0.0.1, where PAPPL asks:
# the test runs in a private network namespace of its own, and skips where
# none can be made.
if [ -z "${MODELS_TEST_NETNS:-}" ]; then
  if ! unshare -n true 2>/dev/null; then
    echo "SKIP: cannot make a private network namespace (unshare -n) for the SNMP agent"
    exit 77
  fi
  MODELS_TEST_NETNS=1 exec unshare -n bash "$0" "$@"
fi
ip link set lo up || { echo "SKIP: cannot bring up loopback in the private network namespace"; exit 77; }

. "$(dirname "$0")/harness.sh"

drivers=$("$APP" drivers 2>&1)
for d in 'tspl_203dpi "TSPL Label Printer 203dpi"' 'tspl_300dpi "TSPL Label Printer 300dpi"'; do
  grep -qF "$d" <<<"$drivers" || fail "drivers does not list $d: $drivers"
done

app_start || finish
# The first start writes its state at once (with the USB printers it added,
# none here): the next start is not a first start.
[ -s "$WORK/state" ] || fail "the first start did not write the state file"

# A job on the 300-dpi driver: a 4 x 6 in label of 1200 x 1800 dots.
mkdir -p "$WORK/out300"
if "$APP" add -d hi -v "file://$WORK/out300" -m tspl_300dpi >>"$WORK/client.out" 2>&1; then
  convert -size 1200x1800 xc:white -fill black -draw "rectangle 10,10 1189,1789" \
    PNG24:"$WORK/label.png"
  id=$(ipp_print hi "$WORK/label.png" image/png hi300 \
    'ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 10160 MEMBER integer y-dimension 15240 } }')
  state=$(ipp_wait_job hi "$id")
  [ "$state" = completed ] || fail "300-dpi job ended '$state'"
  if tspl_info "$WORK/out300/hi300.prn" >"$WORK/hi300.info" 2>&1; then
    grep -q '^  SIZE 102mm,152mm$' "$WORK/hi300.info" || fail "300-dpi job: $(grep SIZE "$WORK/hi300.info")"
    grep -q '^  BITMAP [0-9]*,[0-9]*,150,1800,' "$WORK/hi300.info" ||
      fail "300-dpi job: not a bitmap of 150 bytes by 1800 rows: $(grep BITMAP "$WORK/hi300.info")"
  else
    fail "300-dpi job: not whole labels: $(tail -1 "$WORK/hi300.info")"
  fi
else
  fail "could not add a printer with driver tspl_300dpi"
fi

# The test printer and its SNMP agent.
net_printer_start "$WORK/net" || finish
echo 'CMD:TSPL;' >"$WORK/device-id"
python3 "$HARNESS_DIR/snmp_device_id.py" 127.0.0.1 "$WORK/device-id" "$WORK/snmp.ready" \
  2>>"$WORK/snmp.err" &
TEST_PRINTER_PIDS="$TEST_PRINTER_PIDS $!"
for i in $(seq 1 50); do [ -e "$WORK/snmp.ready" ] && break; sleep 0.1; done
[ -e "$WORK/snmp.ready" ] || { fail "the SNMP agent did not start"; finish; }

cat >"$WORK/make.test" <<'END'
{ OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-make-and-model
  STATUS successful-ok }
END
# Device ID | driver ("-" for a refusal) | the rule the log names.
n=0
while IFS='|' read -r device_id driver rule; do
  [ -n "$device_id" ] || continue
  n=$((n + 1))
  printf '%s\n' "$device_id" >"$WORK/device-id"
  if "$APP" add -d "auto$n" -v "$PRINTER_URI" -m auto >"$WORK/add.out" 2>&1; then
    if [ "$driver" = - ]; then
      fail "'$device_id': added, but no driver fits it"
      continue
    fi
    ipptool -T 10 -tv "$(app_uri "auto$n")" "$WORK/make.test" >"$WORK/get.out" 2>&1
    dpi=${driver#tspl_}
    grep -q "printer-make-and-model (textWithoutLanguage) = TSPL Label Printer $dpi" "$WORK/get.out" ||
      fail "'$device_id': not the $driver driver: $(grep make-and-model "$WORK/get.out")"
    grep -qF "Device ID '$device_id' of '$PRINTER_URI': $rule, driver $driver." "$WORK/log" ||
      fail "'$device_id': the log does not name the rule '$rule'"
  else
    if [ "$driver" != - ]; then
      fail "'$device_id': not added: $(cat "$WORK/add.out")"
      continue
    fi
    grep -q "cannot be used with this printer" "$WORK/add.out" ||
      fail "'$device_id': refused without the reason: $(cat "$WORK/add.out")"
    grep -qF "Device ID '$device_id' of '$PRINTER_URI' matches no TSPL driver" "$WORK/log" ||
      fail "'$device_id': the log does not say that no driver fits"
  fi
done <<'EOF'
MFG:Maker;CMD:TSPL;MDL:Label 4;|tspl_203dpi|rule: command set TSPL
MFG:Maker;CMD:TSPL2,EPL;MDL:Label 4;|tspl_203dpi|rule: command set TSPL2
MFG:Maker;CMD:XPP,XL;MDL:Label;|tspl_203dpi|rule: command set XPP,XL
MFG:Maker;MDL:TE310;CMD:;|tspl_300dpi|rule: model name starts with TE3
MFG:Maker;MDL:TTP-244 Pro;CMD:;|tspl_203dpi|rule: model name starts with TTP-2
MFG:Maker;MDL:XP-420B;CMD:;|tspl_203dpi|rule: model name starts with XP-
MFG:Maker;MDL:LP4 300DPI;CMD:TSPL;|tspl_300dpi|rule: model name holds 300DPI
MFG:Maker;MDL:TA310;CMD:TSPL;|tspl_300dpi|rule: model name starts with TA3
MFG:Maker;MDL:Label;CMD:;|-|
MFG:Other;MDL:Office Laser;CMD:PCL,PJL;|-|
EOF

# Printers added while the server ran keep their ids over a restart, and the
# next one added gets a new id: hi was 1, the eight auto printers 2 to 9.
sleep 2
app_stop
app_start || finish
mkdir -p "$WORK/out-next"
"$APP" add -d next -v "file://$WORK/out-next" -m tspl_203dpi >>"$WORK/client.out" 2>&1 ||
  fail "could not add a printer after the restart"
for want in hi=1 auto8=9 next=10; do
  got=$(printer_id "${want%=*}")
  [ "$got" = "${want#*=}" ] || fail "printer ${want%=*} answers printer-id '$got', not ${want#*=}"
done
finish
