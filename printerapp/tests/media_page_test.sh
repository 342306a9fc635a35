#!/bin/bash
# The media page, the test label, calibration and feed, and label previews,
# driven in headless Chromium on a network test printer that records every
# connection:
#   a) the media page takes PAPPL's Media page's place: every link to a
#      media page on the printer's pages leads to ours;
#   b) a label size, tracking, offsets and label mode set on the page show
#      in the next job's TSPL (a job that names no size gets the page's) and
#      come back after a restart; junk is refused with a message and
#      changes nothing;
#   c) the test label: one label of the loaded size with its frame 1 mm
#      inside the edge;
#   d) calibration (per tracking) and form feed: jobs of their own, the
#      printer sent exactly the command; a printer that hangs up fails the
#      job;
#   e) the Jobs page links each job's preview: the PNG is tspl-tool's
#      drawing of what the printer got; no preview of another printer's
#      job; previews go with their printer's jobs.
#   APP TSPL_TOOL RASTER_TOOL TEST_PRINTER in the environment.
. "$(dirname "$0")/harness.sh"

command -v chromium >/dev/null || { echo "SKIP: chromium is not installed"; exit 77; }
BROWSER="/usr/bin/python3 $HARNESS_DIR/browser.py"

app_start || finish
net_printer_start "$WORK/net" || finish
app_add_printer lab "$PRINTER_URI" || finish
"$RASTER_TOOL" "$WORK/label.pwg" pwg sgray 400 240
web="http://localhost:$APP_PORT"

browse() {
  $BROWSER "$@" >"$WORK/browser.out" 2>&1 || { fail "browser $*:"; cat "$WORK/browser.out" >&2; }
}

# The record of the connection that carried TEXT (the newest of them).
record_with() {
  local f found=
  for f in $(ls "$WORK"/net/rec.* 2>/dev/null | sort -t. -k2 -n); do
    grep -qa -- "$1" "$f" && found=$f
  done
  echo "$found"
}

# --- a) one media page --------------------------------------------------------
browse "$web/lab/media"
for page in /lab/ /lab/printing /lab/labels /lab/jobs; do
  curl -sf "$web$page" >"$WORK/page.html" || fail "GET $page"
  links=$(grep -o 'href="[^"]*media[^"]*"' "$WORK/page.html" | sort -u | tr '\n' ' ')
  [ "$links" = 'href="/lab/media" ' ] || fail "$page links the media pages: $links"
done
curl -sf "$web/lab/media" >"$WORK/media.html"
grep -q 'id="calibrate"' "$WORK/media.html" || fail "/lab/media is not the application's media page"
grep -q 'name="main-roll' "$WORK/media.html" && fail "/lab/media still has PAPPL's media fields"

# --- b) settings from the page in the next job -----------------------------------
browse "$web/lab/media?units=in" size=custom custom-width=2.25 custom-length=1.26 tracking=mark \
  gap-height=0.16 top-offset=0.06 left-offset=0.08 label-mode=cutter stop-offset=0.1 \
  --submit save --expect "message=Media settings saved."
# 2.25 x 1.26 in is 57.15 x 32 mm: whole millimetres, 57 x 32; offsets of
# 1.52 and 2.03 mm are 12 and 16 dots; 0.16 in and 0.1 in as given.
expect_setup() {
  local rec=$1 what=$2
  "$TSPL_TOOL" info "$rec" >"$WORK/info" 2>&1 || { fail "$what: does not decode"; return; }
  local line
  for line in "SIZE 57mm,32mm" "BLINE 0.160,0.000" "OFFSET 0.100" "SET CUTTER 1" "BITMAP 16,12,"; do
    grep -q "^  $line" "$WORK/info" || fail "$what: no '$line' in $(tr '\n' '|' <"$WORK/info")"
  done
}
id=$(ipp_print lab "$WORK/label.pwg" image/pwg-raster page-job)
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "page-job did not complete"
first=$(record_with "SIZE 57mm")
[ -n "$first" ] && expect_setup "$first" "the job after the media page"

# Junk is refused with the reason, and nothing is stored.
while read -r field value reason; do
  browse "$web/lab/media" "$field=$value" --submit save --expect "message=$reason"
done <<'CASES'
gap-height abc must be a number
top-offset 9 is out of range
left-offset -1 must be a number
stop-offset 1e1 must be a number
custom-width 105 is out of range
CASES
app_stop
app_start || finish
web="http://localhost:$APP_PORT"
id=$(ipp_print lab "$WORK/label.pwg" image/pwg-raster after-restart)
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "after-restart did not complete"
second=$(record_with "SIZE 57mm")
[ -n "$second" ] && [ "$second" != "$first" ] || fail "no job after the restart"
cmp -s "$first" "$second" || fail "the media settings did not survive the restart (or junk changed them)"

# --- c) the test label -------------------------------------------------------------
browse "$web/lab/" --submit 'input[value="Print Test Page"]' --expect ".banner=Test page printed."
test_id=$(curl -sf "$web/lab/jobs" | grep -o '<tr id="job-[0-9]*"><td>[0-9]*</td><td>Test Page' |
  sed 's/.*job-\([0-9]*\).*/\1/' | head -1)
[ -n "$test_id" ] || fail "the test label is not in the job list"
[ "$(ipp_wait_job lab "$test_id")" = completed ] || fail "the test label did not complete"
test_rec=$(ls "$WORK"/net/rec.* | sort -t. -k2 -n | while read -r f; do
  grep -qa "SIZE 57mm" "$f" && [ "$f" != "$first" ] && [ "$f" != "$second" ] && echo "$f"; done | tail -1)
if [ -z "$test_rec" ]; then
  fail "the printer got no test label"
else
  expect_setup "$test_rec" "the test label"
  grep -c '^page' "$WORK/info" | grep -qx 1 || fail "the test label is not one label"
  # The frame: 2 dots wide, its outer edge 8 dots (1 mm) inside the
  # bitmap's edge (the bitmap sits at the offsets, 16,12); nothing between.
  dots() { "$TSPL_TOOL" dots "$test_rec" 1 "$@"; }
  [ "$(dots 24 20 26 240)" = 1.000 ] || fail "test label: no left frame line"
  [ "$(dots 24 20 440 22)" = 1.000 ] || fail "test label: no top frame line"
  [ "$(dots 16 12 24 240)" = 0.000 ] || fail "test label: dots outside the frame"
  inner=$(dots 40 30 400 200)
  awk "BEGIN { exit !($inner > 0.02 && $inner < 0.9) }" || fail "test label: its inside holds $inner dots"
fi

# --- d) calibration and feed ----------------------------------------------------------
command_job() {  # TRACKING BUTTON COMMAND
  [ "$1" = - ] || browse "$web/lab/media" tracking="$1" --submit save --expect "message=Media settings saved."
  browse "$web/lab/media" --submit "$2" --expect "message=queued as job"
  local id
  id=$(curl -sf "$web/lab/jobs" | grep -o '<tr id="job-[0-9]*"' | sed 's/[^0-9]//g' | sort -n | tail -1)
  [ "$(ipp_wait_job lab "$id")" = completed ] || fail "$3: job $id did not complete"
  local rec
  rec=$(record_with "$3")
  [ -n "$rec" ] && printf '%s\r\n' "$3" | cmp -s - "$rec" ||
    fail "$3: the printer got '$(cat -v "$rec" 2>/dev/null)'"
}
command_job mark calibrate BLINEDETECT
command_job gap calibrate GAPDETECT
command_job continuous calibrate AUTODETECT
command_job - feed FORMFEED

# A printer that hangs up once it has the command: the job fails.
net_printer_start "$WORK/gone" -c 1 || finish
app_add_printer gone "$PRINTER_URI" || finish
browse "$web/gone/media" --submit feed --expect "message=queued as job"
gone_id=$(curl -sf "$web/gone/jobs" | grep -o '<tr id="job-[0-9]*"' | sed 's/[^0-9]//g' | head -1)
gone_state=$(ipp_wait_job gone "$gone_id" | tr -d " ")
[ "$gone_state" = aborted ] || fail "the feed (job $gone_id) on a printer that hung up ended $gone_state"
grep -q "closed the connection" "$WORK/log" || fail "the log does not say why the feed failed"

# --- e) previews ----------------------------------------------------------------------
preview_of() {  # PRINTER JOB-ID OUT.png: the preview the Jobs page links
  local link
  link=$(curl -sf "$web/$1/jobs" | grep -o "href=\"/$1/preview?job=$2&amp;label=1\"" | head -1)
  [ -n "$link" ] || { fail "the Jobs page links no preview of job $2"; return 1; }
  curl -sf -o "$3" "$web/$1/preview?job=$2&label=1" || { fail "no preview of job $2"; return 1; }
}
for pair in "$id:$second" "$test_id:$test_rec"; do
  job=${pair%%:*} rec=${pair#*:}
  if preview_of lab "$job" "$WORK/preview-$job.png"; then
    "$TSPL_TOOL" png "$rec" "$WORK/drawn-$job.png"
    cmp -s "$WORK/preview-$job.png" "$WORK/drawn-$job.png" ||
      fail "the preview of job $job is not the drawing of what the printer got"
  fi
done
browse "$web/lab/jobs"
# No preview through one printer of another printer's job (job ids are
# each printer's own: gone has only job 1), nor of a job that is not there.
for path in "gone/preview?job=$test_id&label=1" "lab/preview?job=99999&label=1" \
  "lab/preview?job=$test_id&label=2"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$web/$path")
  [ "$code" = 404 ] || fail "$path answered $code"
done
ls "$WORK"/spool/preview-* >/dev/null 2>&1 || fail "no previews kept in the spool folder"
"$APP" delete -d lab >>"$WORK/client.out" 2>&1 || fail "could not delete lab"
left=
for i in $(seq 1 100); do
  left=$(ls "$WORK"/spool/ | grep "^preview-p1-" || true)
  [ -z "$left" ] && break
  sleep 0.2
done
[ -z "$left" ] || fail "previews of a deleted printer's jobs are left: $left"
finish
