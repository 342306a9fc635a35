#!/bin/bash
# The web interface in headless Chromium: PAPPL's pages, the media page and
# the label settings page load without errors; a change made through the
# media and label settings forms shows in the next job's TSPL (byte for byte
# the filter's label with the same settings) and is still there after a
# restart.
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
finish
