#!/bin/bash
# The web interface in headless Chromium: PAPPL's pages, the media page and
# the label settings page load without errors; a change made through the
# media and label settings forms shows in the next job's TSPL (byte for byte
# the filter's label with the same settings) and is still there after a
# restart; values the printer does not take, posted as a hand-made form
# would, are refused and change nothing, and the pages show what is stored,
# also a value set over IPP that none of the label settings page's choices
# is; the Add Printer page loads, and refuses a device URI that names no
# usable port, saying why.
. "$(dirname "$0")/harness.sh"

command -v chromium >/dev/null || { echo "SKIP: chromium is not installed"; exit 77; }
BROWSER="/usr/bin/python3 $HARNESS_DIR/browser.py"

app_start || finish
app_add_printer lab "file://$WORK/out" || finish
"$RASTER_TOOL" "$WORK/label.pwg" pwg sgray 812 1218
"$RASTER_TOOL" "$WORK/label.ras" cups sgray 812 1218
web="http://localhost:$APP_PORT"

for page in / /lab/ /lab/media /lab/printing /lab/labels; do
  $BROWSER "$web$page" >"$WORK/browser.out" 2>&1 || { fail "page $page:"; cat "$WORK/browser.out" >&2; }
done

$BROWSER "$web/lab/media" label-mode=cutter stop-offset=2.03 tracking=mark gap-height=4.06 \
  --submit save --expect "message=Media settings saved." >"$WORK/browser.out" 2>&1 ||
  { fail "the media form:"; cat "$WORK/browser.out" >&2; }
$BROWSER "$web/lab/labels" darkness=12 speed=3 dither=ordered transfer=bands \
  --submit save --expect "message=Label settings saved." >"$WORK/browser.out" 2>&1 ||
  { fail "the label settings form:"; cat "$WORK/browser.out" >&2; }
# Each setting has one page: the media page's are not on the label settings
curl -sf "$web/lab/labels" >"$WORK/labels.html" || fail "GET /lab/labels"
# page, and Printing Defaults has neither's.
curl -sf "$web/lab/printing" >"$WORK/printing.html" || fail "GET /lab/printing"
for field in label-mode stop-offset tracking gap-height size; do
  grep -q "name=\"$field\"" "$WORK/labels.html" && fail "the label settings page edits $field too"
done
for field in label-mode stop-offset tracking gap-height size darkness print-darkness speed print-speed \
  dither transfer; do
  grep -q "name=\"$field\"" "$WORK/printing.html" && fail "the printing defaults page edits $field too"
done
$BROWSER "$web/lab/printing" print-scaling=fit --submit save --expect "message=Changes saved." \
  >"$WORK/browser.out" 2>&1 || { fail "the printing defaults form:"; cat "$WORK/browser.out" >&2; }
grep -q '<option value="fit" selected>' <(curl -sf "$web/lab/printing") || fail "print-scaling fit not kept"

# The same label through the filter with the same settings.
PPD="$PPD" "$FILTER" 1 test label 1 "PageSize=w283h425 LabelMode=Cut StopOffset=0.080 \
MediaTracking=1 GapHeight=0.160 Darkness=12 PrintSpeed=30 Dither=Ordered Transfer=Bands" \
  "$WORK/label.ras" >"$WORK/expected.tspl" 2>/dev/null

for when in before after; do
  id=$(ipp_print lab "$WORK/label.pwg" image/pwg-raster "label-$when")
  state=$(ipp_wait_job lab "$id")
  [ "$state" = completed ] || fail "label-$when: job ended $state"
  cmp -s "$WORK/out/label-$when.prn" "$WORK/expected.tspl" ||
    fail "label-$when: the label does not carry the settings made on the page"
  if [ $when = before ]; then
    # The settings are in the state file and come back with the server.
    app_stop
    app_start || finish
  fi
done

# Junk posted through the form: refused, nothing stored, the page shows the
# stored values (those saved above).  (The server now listens elsewhere.)
web="http://localhost:$APP_PORT"
stored_fields="--expect-field speed=3 --expect-field darkness=12 --expect-field dither=ordered \
  --expect-field transfer=bands"
for junk in speed:=999999 speed:=0 speed:=abc dither:=sharp transfer:=some darkness:=16 darkness:=-1; do
  # shellcheck disable=SC2086
  $BROWSER "$web/lab/labels" "$junk" --submit save --expect "message=Label settings not saved" \
    $stored_fields >"$WORK/browser.out" 2>&1 ||
    { fail "the label settings form with $junk:"; cat "$WORK/browser.out" >&2; }
done
# The media page's own fields, the same way (the gap and stop offset in mm).
media_fields="--expect-field gap-height=4.06 --expect-field stop-offset=2.03 --expect-field label-mode=cutter \
  --expect-field tracking=mark"
while read -r junk reason; do
  # shellcheck disable=SC2086
  $BROWSER "$web/lab/media" "$junk" --submit save --expect "message=$reason" $media_fields \
    >"$WORK/browser.out" 2>&1 || { fail "the media form with $junk:"; cat "$WORK/browser.out" >&2; }
done <<'CASES'
gap-height:=-50 must be a number
gap-height:=abc must be a number
gap-height:=-2000000000 must be a number
stop-offset:=9999 is out of range
label-mode:=rewind Unknown label mode.
tracking:=web Unknown media tracking.
CASES
id=$(ipp_print lab "$WORK/label.pwg" image/pwg-raster label-junk)
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "label-junk: the job did not complete"
cmp -s "$WORK/out/label-junk.prn" "$WORK/expected.tspl" || fail "label-junk: refused values changed the label"

# A gap height set over IPP is shown by the media page, and saving the label
# settings page leaves it as it is.
cat >"$WORK/set-gap.test" <<'EOF'
{ OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  GROUP printer-attributes-tag
  ATTR integer gap-height-default 250
  STATUS successful-ok }
EOF
ipptool -T 30 -t "$(app_uri lab)" "$WORK/set-gap.test" >"$WORK/set-gap.out" || fail "gap-height-default 250 refused"
$BROWSER "$web/lab/media" --expect-field gap-height=2.5 >"$WORK/browser.out" 2>&1 ||
  { fail "the media page with a gap set over IPP:"; cat "$WORK/browser.out" >&2; }
$BROWSER "$web/lab/labels" transfer=full --submit save --expect "message=Label settings saved." \
  >"$WORK/browser.out" 2>&1 || { fail "the label settings form after a gap set over IPP:"; cat "$WORK/browser.out" >&2; }
$BROWSER "$web/lab/media" --expect-field gap-height=2.5 >"$WORK/browser.out" 2>&1 ||
  { fail "the label settings form changed a gap set over IPP:"; cat "$WORK/browser.out" >&2; }

# The Add Printer page loads (it searches every kind of device, DNS-SD too,
# whether avahi-daemon runs here or not) and its form, posted a device URI
# it does not offer, as a hand-made form would: refused with the fault
# named, no printer made; a good URI adds the printer as before.
$BROWSER "$web/addprinter" >"$WORK/browser.out" 2>&1 || { fail "page /addprinter:"; cat "$WORK/browser.out" >&2; }
: >"$WORK/regular-file"
$BROWSER "$web/addprinter" printer_name=bad driver_name=tspl_203dpi "device_uri:=serial://$WORK/regular-file" \
  --submit "input[type=submit]" --expect "message=is not a character device" >"$WORK/browser.out" 2>&1 ||
  { fail "the Add Printer page with a regular file:"; cat "$WORK/browser.out" >&2; }
"$APP" printers >"$WORK/printers.out" 2>&1 || fail "lumbrel-app printers failed: $(cat "$WORK/printers.out")"
grep -q '^bad' "$WORK/printers.out" && fail "the Add Printer page made the refused printer"
$BROWSER "$web/addprinter" printer_name=good driver_name=tspl_203dpi "device_uri:=file://$WORK/out" \
  --submit "input[type=submit]" >"$WORK/browser.out" 2>&1 ||
  { fail "the Add Printer page with a file: printer:"; cat "$WORK/browser.out" >&2; }
"$APP" printers >"$WORK/printers.out" 2>&1 || fail "lumbrel-app printers failed: $(cat "$WORK/printers.out")"
grep -q '^good' "$WORK/printers.out" || fail "the Add Printer page did not add a good printer"
finish
