#!/bin/bash
# Every document format and label option printed over IPP to a file: printer
# and decoded with tspl-tool; raster pages compared byte for byte with what
# the filter makes of the same page with the same settings.
#   APP TSPL_TOOL FILTER PPD RASTER_TOOL in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish
OUT="$WORK/out"
app_add_printer lab "file://$OUT" || finish

# The sample label as the documents a client sends: 4 x 6 in at 203 dpi.
"$RASTER_TOOL" "$WORK/label.pwg" pwg sgray 812 1218
"$RASTER_TOOL" "$WORK/label-black.pwg" pwg black 812 1218
"$RASTER_TOOL" "$WORK/label.urf" urf sgray 812 1218
"$RASTER_TOOL" "$WORK/label.ras" cups sgray 812 1218
# PNG and JPEG in colour.
convert -size 600x400 xc:white -fill black -draw "rectangle 60,60 540,340" \
  -fill gray50 -draw "rectangle 100,100 300,300" PNG24:"$WORK/label.png"
convert "$WORK/label.png" -quality 95 "$WORK/label.jpg"
printf 'SIZE 50 mm,30 mm\r\nCLS\r\nTEXT 10,10,"3",0,1,1,"raw"\r\nPRINT 1,1\r\n' >"$WORK/raw.tspl"

# print NAME FILE FORMAT [ATTR ...]: prints, waits, and leaves the output's
# path in $JOB_OUT; a job that does not complete is a failure.
print() {
  local name=$1 file=$2 format=$3
  shift 3
  local id state
  id=$(ipp_print lab "$file" "$format" "$name" "$@")
  if [ -z "$id" ]; then
    fail "$name: not accepted"
    JOB_OUT=/dev/null
    return 1
  fi
  state=$(ipp_wait_job lab "$id")
  JOB_OUT="$OUT/$name.prn"
  [ "$state" = completed ] || fail "$name: job ended $state"
  [ -s "$JOB_OUT" ] || fail "$name: no output"
}

# has NAME COMMAND-LINE: the job's commands include this line.
has() {
  tspl_info "$JOB_OUT" | sed 's/^ *//' | grep -qxF -- "$2" || {
    fail "$1: no line '$2' in"
    tspl_info "$JOB_OUT" | grep -v BITMAP >&2
  }
}

# count_of PATTERN: how many command lines match.
count_of() { tspl_info "$JOB_OUT" | sed 's/^ *//' | grep -c -- "$1"; }

# filter_job OPTIONS: the filter's output for the CUPS raster page.
filter_job() {
  PPD="$PPD" "$FILTER" 1 test label 1 "$1" "$WORK/label.ras" 2>/dev/null
}

# --- raster: the application's label is the filter's label ---------------
# (Apple raster has no black-high grey: only PWG raster carries black_8.)
for doc in label.pwg:image/pwg-raster label-black.pwg:image/pwg-raster label.urf:image/urf; do
  file=${doc%%:*} format=${doc#*:}
  for case in "none full" "ordered full" "diffusion bands" "none bands"; do
    set -- $case
    name="raster-${file//./-}-$1-$2"
    print "$name" "$WORK/$file" "$format" "ATTR keyword dither $1" "ATTR keyword transfer $2"
    filter_job "PageSize=w283h425 Dither=${1^} Transfer=${2^}" >"$WORK/$name.filter"
    cmp -s "$JOB_OUT" "$WORK/$name.filter" ||
      fail "$name: the application's label differs from the filter's"
  done
done

# --- PNG and JPEG: one label job, the printer makes the copies -------------
for doc in label.png:image/png label.jpg:image/jpeg; do
  file=${doc%%:*} format=${doc#*:}
  for copies in 1 3; do
    name="image-${file//./-}-$copies"
    print "$name" "$WORK/$file" "$format" "ATTR integer copies $copies"
    has "$name" "SIZE 100mm,150mm"
    has "$name" "PRINT 1,$copies"
    [ "$(count_of '^BITMAP')" = 1 ] || fail "$name: not one BITMAP"
    [ "$(count_of '^PRINT')" = 1 ] || fail "$name: not one PRINT"
    # The frame prints, the white inside it does not.
    dots=$("$TSPL_TOOL" dots "$JOB_OUT" 1 0 0 800 1200)
    awk -v d="$dots" 'BEGIN { exit !(d > 0.2 && d < 0.8) }' ||
      fail "$name: $dots of the label printed"
  done
done

# --- PNG of every grey depth and an indexed one: the same label ------------
# A black frame on white, which every depth holds exactly: 1-, 2- and 4-bit
# grey files (which PAPPL 1.3.1 alone reads as nearly black) and a 1-bit
# indexed one print the label of the 8-bit grey file, byte for byte.
for kind in g8:0:8 g1:0:1 g2:0:2 g4:0:4 p1:3:1; do
  IFS=: read -r name type depth <<<"$kind"
  convert -size 600x400 xc:white -fill black -draw "rectangle 60,60 540,340" \
    -fill white -draw "rectangle 100,100 300,300" \
    -define png:bit-depth="$depth" -define png:color-type="$type" "$WORK/$name.png"
  print "png-$name" "$WORK/$name.png" image/png
  [ "$name" = g8 ] && continue
  cmp -s "$JOB_OUT" "$OUT/png-g8.prn" || fail "png-$name: not the label of the 8-bit grey file"
done
dots=$("$TSPL_TOOL" dots "$OUT/png-g8.prn" 1 0 0 800 1200)
awk -v d="$dots" 'BEGIN { exit !(d > 0.2 && d < 0.8) }' || fail "png-g8: $dots of the label printed"

# --- sizes, tracking, offsets, darkness, speed -----------------------------
png="$WORK/label.png"
# Named sizes, metric and inch: the label has the named size, not the default.
for m in "om_50x30-label_50x30mm:SIZE 50mm,30mm" "oe_2x1-label_2x1in:SIZE 51mm,25mm"; do
  print "size-${m%%-*}" "$png" image/png "ATTR keyword media ${m%%:*}"
  has "size-${m%%-*}" "${m#*:}"
done
print size-custom "$png" image/png \
  "ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 5800 MEMBER integer y-dimension 4000 } }"
has size-custom "SIZE 58mm,40mm"
for t in "gap:GAP 0.120,0.000" "mark:BLINE 0.120,0.000" "continuous:GAP 0,0"; do
  print "tracking-${t%%:*}" "$png" image/png \
    "ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 5000 MEMBER integer y-dimension 3000 } MEMBER keyword media-tracking ${t%%:*} }"
  has "tracking-${t%%:*}" "${t#*:}"
done
print gap-height "$png" image/png "ATTR integer gap-height 406"
has gap-height "GAP 0.160,0.000"
print offsets "$png" image/png \
  "ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 5000 MEMBER integer y-dimension 3000 } MEMBER integer media-left-offset 500 MEMBER integer media-top-offset 250 }"
[ "$(count_of '^BITMAP 40,20,')" = 1 ] || fail "offsets: no BITMAP at 40,20"
for d in "-53:DENSITY 0" "0:DENSITY 8" "47:DENSITY 15" "-20:DENSITY 5"; do
  print "darkness${d%%:*}" "$png" image/png "ATTR integer print-darkness ${d%%:*}"
  has "darkness${d%%:*}" "${d#*:}"
done
print speed "$png" image/png "ATTR integer print-speed 15240"
has speed "SPEED 6"

# --- label modes and printer defaults --------------------------------------
set_printer() {
  local test="$WORK/set.test"
  {
    echo "{ OPERATION Set-Printer-Attributes"
    echo "  GROUP operation-attributes-tag"
    echo "  ATTR charset attributes-charset utf-8"
    echo "  ATTR naturalLanguage attributes-natural-language en"
    echo "  ATTR uri printer-uri \$uri"
    echo "  GROUP printer-attributes-tag"
    echo "  $1"
    echo "  STATUS successful-ok }"
  } >"$test"
  ipptool -T 30 "$(app_uri lab)" "$test" >/dev/null || fail "Set-Printer-Attributes $1"
}
for m in "tear-off:SET TEAR ON" "peel-off:SET PEEL ON" "cutter:SET CUTTER 1" "cutter-delayed:SET CUTTER BATCH"; do
  set_printer "ATTR keyword label-mode-configured ${m%%:*}"
  print "mode-${m%%:*}" "$png" image/png
  has "mode-${m%%:*}" "${m#*:}"
done
set_printer "ATTR keyword label-mode-configured tear-off"
# A printer default of a vendor option reaches jobs that do not name it.
set_printer "ATTR keyword dither-default diffusion"
set_printer "ATTR keyword transfer-default bands"
print vendor-defaults "$WORK/label.pwg" image/pwg-raster
filter_job "PageSize=w283h425 Dither=Diffusion Transfer=Bands" >"$WORK/vendor-defaults.filter"
cmp -s "$JOB_OUT" "$WORK/vendor-defaults.filter" || fail "vendor-defaults: printer defaults not applied"
set_printer "ATTR keyword dither-default none"
set_printer "ATTR keyword transfer-default full"

# --- raw TSPL passes through unchanged, once per copy -----------------------
print raw "$WORK/raw.tspl" application/vnd.tspl
cmp -s "$JOB_OUT" "$WORK/raw.tspl" || fail "raw: output is not the document"
print raw-copies "$WORK/raw.tspl" application/vnd.tspl "ATTR integer copies 2"
cat "$WORK/raw.tspl" "$WORK/raw.tspl" | cmp -s "$JOB_OUT" - || fail "raw-copies: not two copies"

# --- the server listens on loopback only ------------------------------------
addrs=$(ss -ltnpH | grep "pid=$APP_PID," | awk '{print $4}')
echo "$addrs" | grep -qv -e '^127\.0\.0\.1:' -e '^\[::1\]:' && fail "listens beyond loopback: $addrs"

finish
