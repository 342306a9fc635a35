#!/bin/bash
# IPP Everywhere conformance: CUPS's ipptool runs its ipp-everywhere.test
# (which includes the IPP 2.0 and 1.1 tests) against a running application.
# ipptool ships no sample documents and stops at the first FILE it cannot
# open, even under SKIP-IF-MISSING: the test copies the test files, makes the
# JPEG they print, and leaves empty placeholders for the PDF, PostScript and
# PWG samples, which the tests skip (no PDF or PostScript support, no
# resolution of theirs at 203 dpi).  ipptool exits 0 even when a check fails,
# so the [FAIL] lines are counted; each allowed one is named below with why.
. "$(dirname "$0")/harness.sh"

command -v ipptool >/dev/null || { echo "ipptool is not installed"; exit 77; }
app_start || finish
app_add_printer lab "file://$WORK/out" || finish
# printer-up-time counts whole seconds from the printer's creation: it must
# have moved on before the conformance checks.
sleep 1

TESTS="$WORK/ipptool"
mkdir -p "$TESTS"
cp /usr/share/cups/ipptool/*.test "$TESTS/"
cd "$TESTS"
grep -ho -E '^\s*(FILE|SKIP-IF-MISSING)\s+\S+' ipp-everywhere.test ipp-2.0.test ipp-1.1.test |
  awk '{print $2}' | grep -v '^\$' | sort -u | while read -r f; do
    mkdir -p "$(dirname "$f")"
    : >"$f"
  done
convert -size 1200x1800 gradient:white-black -fill black -draw "circle 600,900 600,300" \
  -quality 90 color.jpg
convert color.jpg -colorspace Gray gray.jpg

ipptool -V 2.0 -I -t -T 30 -f color.jpg "$(app_uri lab)" ipp-everywhere.test >"$WORK/everywhere.out" 2>&1

# Expectations that fail because of PAPPL 1.3.1 itself, not this
# application ("test name|expectation", extended regular expressions):
# - A held job's Print-Job response lacks job-state-reasons (a PAPPL bug,
#   unfixed in 1.3.4).
# - PAPPL 1.3.1 implements neither page overrides nor preferred attributes
#   nor rendering intents, and does not announce them (announcing them from
#   the driver would promise what the printer does not do); it announces
#   pwg-raster-document-sheet-back only for duplex printers.
allowed=(
  'Print-Job with job-hold-until\|EXPECTED: job-state-reasons'
  'PWG 5100\.14 section 5\.1/5\.2 .*\|EXPECTED: (preferred-attributes-supported|overrides-supported|print-rendering-intent-(default|supported)|pwg-raster-document-sheet-back)'
)

# Every EXPECTED line of every failed test, as "test name|expectation".
awk '/\[(PASS|FAIL|SKIP)\]/ { failing = /\[FAIL\]/; name = $0; sub(/^ +/, "", name); sub(/ +\[FAIL\].*$/, "", name); next }
     failing && /EXPECTED:/ { line = $0; sub(/^ +/, "", line); print name "|" line }' \
  "$WORK/everywhere.out" >"$WORK/failed-expectations"
unexpected=
while read -r line; do
  ok=
  for pattern in "${allowed[@]}"; do
    if [[ $line =~ ^$pattern$ ]]; then ok=1; fi
  done
  [ -n "$ok" ] || unexpected+="$line"$'\n'
done <"$WORK/failed-expectations"
passed=$(grep -c '\[PASS\]' "$WORK/everywhere.out" || true)
failed=$(grep -c '\[FAIL\]' "$WORK/everywhere.out" || true)
echo "ipp-everywhere.test: $passed passed, $failed failed (PAPPL's: $(grep -c . "$WORK/failed-expectations") expectation(s))"
# A failed test without an EXPECTED line (a lost connection, a crash) is
# never allowed.
nameless=$(grep '\[FAIL\]' "$WORK/everywhere.out" | sed 's/^ *//; s/ *\[FAIL\].*$//' | while read -r t; do
  grep -qF "$t|" "$WORK/failed-expectations" || echo "$t"
done)
if [ -n "$unexpected$nameless" ] || [ "$passed" -lt 20 ]; then
  fail "conformance checks failed:"
  printf '%s%s\n' "$unexpected" "$nameless" >&2
fi
kill -0 "$APP_PID" 2>/dev/null || fail "the application is no longer running"
finish
