#!/bin/bash
# Every kind of PNG and JPEG printed over IPP and its label, decoded with
# tspl-tool, compared dot for dot with the pattern the document shows; the
# orientations; and the documents whose rows or bands take more than one
# pass over the file (interlaced PNG, turned images on a long label) print
# the same label as their one-pass equivalents.
#   APP TSPL_TOOL IMAGE_TOOL in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish
OUT="$WORK/out"
app_add_printer lab "file://$OUT" || finish

# The documents are at 203 pixels per inch and printed at their own size, so
# that each pixel is one dot: on a 50 x 30 mm label, a page of 399 x 239 dots
# (the label's 400 x 240 in tspl-tool's drawing, the last column and row
# outside the page).
label=(ATTR keyword media om_50x30-label_50x30mm)
unscaled=(ATTR keyword print-scaling none)

# print_checked NAME FILE FORMAT TURN [ATTR ...]: prints, waits, and checks
# the label against the pattern turned by TURN (of 144 x 96 pixels, or of
# SIZE="W H").
print_checked() {
  local name=$1 file=$2 format=$3 turn=$4
  shift 4
  local id state
  id=$(ipp_print lab "$file" "$format" "$name" "${label[*]}" "${unscaled[*]}" "$@")
  state=$(ipp_wait_job lab "$id")
  if [ "$state" != completed ]; then
    fail "$name: job ended '$state'"
    return
  fi
  if ! "$TSPL_TOOL" png "$OUT/$name.prn" "$WORK/$name.label.png" 2>"$WORK/$name.err"; then
    fail "$name: no label: $(cat "$WORK/$name.err")"
    return
  fi
  "$IMAGE_TOOL" check "$WORK/$name.label.png" 399 239 "$turn" ${SIZE:-} 2>"$WORK/$name.err" ||
    fail "$name: $(cat "$WORK/$name.err")"
}

# --- every kind of PNG, also interlaced ---------------------------------------
for kind in g1 g2 g4 g8 g16 pal palt ga8 rgb8 rgb16 rgba8 rgba16; do
  "$IMAGE_TOOL" png "$kind" "$WORK/$kind.png"
  print_checked "png-$kind" "$WORK/$kind.png" image/png 0
done
for kind in g2 g16 palt rgba8; do
  "$IMAGE_TOOL" png "$kind" "$WORK/$kind-i.png" 144 96 0 interlace
  print_checked "png-$kind-interlaced" "$WORK/$kind-i.png" image/png 0
done

# --- every kind of JPEG -------------------------------------------------------
for kind in grey ycc cmyk cmyk-plain progressive; do
  "$IMAGE_TOOL" jpeg "$kind" "$WORK/$kind.jpg"
  print_checked "jpeg-$kind" "$WORK/$kind.jpg" image/jpeg 0
done
# An RGB file has no resolution: printed unscaled at 200 pixels per inch,
# 64 pixels are still 64 dots.
"$IMAGE_TOOL" jpeg rgb "$WORK/rgb.jpg" 64 64
SIZE="64 64" print_checked jpeg-rgb "$WORK/rgb.jpg" image/jpeg 0

# --- orientations: landscape is the image turned a quarter counter-clockwise,
# reverse-portrait a half, reverse-landscape a quarter clockwise ------------
for o in 4:ccw 6:180 5:cw; do
  print_checked "png-orientation-${o%%:*}" "$WORK/rgb8.png" image/png "${o#*:}" \
    "ATTR enum orientation-requested ${o%%:*}"
  print_checked "jpeg-orientation-${o%%:*}" "$WORK/ycc.jpg" image/jpeg "${o#*:}" \
    "ATTR enum orientation-requested ${o%%:*}"
done

# print_same NAME-A FILE-A NAME-B FILE-B [ATTR ...]: both print, and to the
# same bytes; ATTR lines go with A only when they follow a '--', which
# separates them from those of both.
print_same() {
  local a=$1 fa=$2 b=$3 fb=$4
  shift 4
  local both=() only=() seen=
  for x in "$@"; do
    if [ "$x" = -- ]; then seen=1; continue; fi
    if [ -n "$seen" ]; then only+=("$x"); else both+=("$x"); fi
  done
  local id
  id=$(ipp_print lab "$fa" image/png "$a" "${both[@]}" "${only[@]}")
  [ "$(ipp_wait_job lab "$id")" = completed ] || fail "$a: not completed"
  id=$(ipp_print lab "$fb" image/png "$b" "${both[@]}")
  [ "$(ipp_wait_job lab "$id")" = completed ] || fail "$b: not completed"
  [ -s "$OUT/$a.prn" ] && cmp -s "$OUT/$a.prn" "$OUT/$b.prn" || fail "$a: not the label of $b"
}

# --- print-color-mode auto: a colour image still prints in grey -------------
print_checked png-color-auto "$WORK/rgb8.png" image/png 0 "ATTR keyword print-color-mode auto"

# --- fill crops a shrunk image about its centre: an image twice the label's
# width and 40 rows taller than twice its height, filled onto the label,
# shows its middle, which is the label of the image's middle at its own size
"$IMAGE_TOOL" png g8 "$WORK/double.png" 798 558 0 zoom=2
"$IMAGE_TOOL" png g8 "$WORK/middle.png" 399 239 0 dy=20
id=$(ipp_print lab "$WORK/double.png" image/png fill-cropped "${label[*]}" "ATTR keyword print-scaling fill")
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "fill-cropped: not completed"
id=$(ipp_print lab "$WORK/middle.png" image/png middle "${label[*]}" "${unscaled[*]}")
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "middle: not completed"
cmp -s "$OUT/fill-cropped.prn" "$OUT/middle.prn" || fail "fill-cropped: not the label of the image's middle"

# --- an interlaced image of more rows than one pass keeps: the label of the
# same image stored row by row (scaled down to a 4 x 6 in label) -------------
"$IMAGE_TOOL" png rgba8 "$WORK/large.png" 1104 1008
"$IMAGE_TOOL" png rgba8 "$WORK/large-i.png" 1104 1008 0 interlace
print_same large-interlaced "$WORK/large-i.png" large "$WORK/large.png" \
  "ATTR keyword print-scaling fit"

# --- a turned image scaled up onto a 104 x 999 mm label, whose label is made
# in several bands: the label of the image turned beforehand ----------------
"$IMAGE_TOOL" png rgb8 "$WORK/wide.png" 304 208
for o in 4:ccw 6:180 5:cw; do
  "$IMAGE_TOOL" png rgb8 "$WORK/wide-${o#*:}.png" 304 208 "${o#*:}"
  print_same "long-orientation-${o%%:*}" "$WORK/wide.png" "long-turned-${o#*:}" "$WORK/wide-${o#*:}.png" \
    "ATTR keyword media roll_max_104x999mm" "ATTR keyword print-scaling fit" -- \
    "ATTR enum orientation-requested ${o%%:*}"
done

finish
