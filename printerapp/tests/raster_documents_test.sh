#!/bin/bash
# PWG raster of every type a page header can declare, and raster documents
# that are broken: each prints right or its job ends aborted with the reason
# in its state message and the log, within a second of the document's end,
# the printer getting nothing of it; the next job prints.
#   APP TSPL_TOOL RASTER_TOOL in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish
OUT="$WORK/out"
app_add_printer lab "file://$OUT" || finish

for type in sgray black black1 sgray16 srgb; do
  "$RASTER_TOOL" "$WORK/$type.pwg" pwg "$type" 400 240
done
"$RASTER_TOOL" "$WORK/two.pwg" pwg sgray 400 240 2

# --- every type: 1-bit and 16-bit grey print as the 8-bit page does --------
for type in sgray black black1 sgray16; do
  id=$(ipp_print lab "$WORK/$type.pwg" image/pwg-raster "type-$type")
  state=$(ipp_wait_job lab "$id")
  [ "$state" = completed ] || fail "$type: job ended ${state:-without an end}"
done
for type in black black1 sgray16; do
  cmp -s "$OUT/type-sgray.prn" "$OUT/type-$type.prn" ||
    fail "$type: the label differs from the 8-bit grey page's"
done
whole_labels "8-bit grey" "$OUT/type-sgray.prn" 100mm,150mm

# --- broken documents --------------------------------------------------------
# bad NAME FILE "REASON": the job ends aborted, its state message and one
# log line say REASON, within a second of its document's arrival, and the
# printer got nothing; the next job prints.
bad() {
  local name=$1 file=$2 reason=$3 id state message started took
  started=$(date +%s%N)
  id=$(ipp_print lab "$file" image/pwg-raster "bad-$name")
  if [ -z "$id" ]; then
    fail "$name: not accepted"
    return
  fi
  state=$(ipp_wait_job lab "$id" | tr -d ' ')
  took=$((($(date +%s%N) - started) / 1000000))
  [ "$state" = aborted ] || fail "$name: job ended ${state:-without an end}, not aborted"
  # (From the request's start, the document's upload included: generously.)
  [ "$took" -le 3000 ] || fail "$name: the job took $took ms to end"
  message=$(job_message lab "$id")
  [[ $message == *"$reason"* ]] || fail "$name: job-state-message '$message', not '$reason'"
  [ "$(grep -c "\[Job $id\] .*$reason" "$WORK/log")" = 1 ] ||
    fail "$name: the log does not say '$reason' once"
  [ ! -s "$OUT/bad-$name.prn" ] || fail "$name: the printer got $(stat -c %s "$OUT/bad-$name.prn") bytes"
  id=$(ipp_print lab "$WORK/sgray.pwg" image/pwg-raster "after-$name")
  state=$(ipp_wait_job lab "$id")
  [ "$state" = completed ] || fail "after $name: job ended ${state:-without an end}"
  cmp -s "$OUT/type-sgray.prn" "$OUT/after-$name.prn" || fail "after $name: the label is not whole"
}

# (The sync word and the page header are 1,800 bytes; the rows follow.)
size=$(stat -c %s "$WORK/sgray.pwg")
head -c $((1800 + (size - 1800) / 2)) "$WORK/sgray.pwg" >"$WORK/truncated.pwg"
bad truncated "$WORK/truncated.pwg" "The document ends in page 1, after"
# The second page cut: the first page's label has gone out, the second's not.
size=$(stat -c %s "$WORK/two.pwg")
head -c $((size - 500)) "$WORK/two.pwg" >"$WORK/two-cut.pwg"
id=$(ipp_print lab "$WORK/two-cut.pwg" image/pwg-raster "two-cut")
state=$(ipp_wait_job lab "$id" | tr -d ' ')
[ "$state" = aborted ] || fail "second page cut: job ended ${state:-without an end}"
whole_labels "second page cut" "$OUT/two-cut.prn" 100mm,150mm
# The second page's header cut (the first page is the one-page document's).
head -c $(($(stat -c %s "$WORK/sgray.pwg") + 100)) "$WORK/two.pwg" >"$WORK/two-header-cut.pwg"
id=$(ipp_print lab "$WORK/two-header-cut.pwg" image/pwg-raster "two-header-cut")
state=$(ipp_wait_job lab "$id" | tr -d ' ')
[ "$state" = aborted ] || fail "second header cut: job ended ${state:-without an end}"
message=$(job_message lab "$id")
[ "$message" = "The document ends after page 1 of its 2." ] ||
  fail "second header cut: job-state-message '$message'"
whole_labels "second header cut" "$OUT/two-header-cut.prn" 100mm,150mm
# A sync word and nothing of a page; garbage.
printf 'RaS2' >"$WORK/sync-only.pwg"
bad "sync word only" "$WORK/sync-only.pwg" "The document is not PWG or Apple raster, or holds no page."
head -c 5000 /dev/urandom | tr '\000' '\001' >"$WORK/garbage.pwg"
bad garbage "$WORK/garbage.pwg" "The document is not PWG or Apple raster, or holds no page."
# A page header of 832 x 40,000,000 pixels (4 GB) in a file of 1,800 bytes.
"$RASTER_TOOL" "$WORK/absurd-src.pwg" pwg sgray 832 8
python3 - "$WORK/absurd-src.pwg" "$WORK/absurd.pwg" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
# cupsHeight: the page header's 4-byte big-endian field after the sync word
# and 376 bytes.
struct.pack_into(">I", data, 4 + 376, 40000000)
open(sys.argv[2], 'wb').write(bytes(data[:1800]))
EOF
bad "absurd size" "$WORK/absurd.pwg" "Page 1 of 832x40000000 pixels is larger than the largest label"
bad colour "$WORK/srgb.pwg" "Page 1 is sRGB raster of 24 bits a pixel; this printer prints grey only."

finish
