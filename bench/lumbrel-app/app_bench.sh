#!/bin/bash
# Labels per second through lumbrel-app to a file: printer, for a 4 x 6 in
# PNG and for PWG raster of the same size, beside the filter's own figure for
# the same page as CUPS raster.  Reports figures; asserts nothing.
#   app_bench.sh BUILD-FOLDER [JOBS]      (JOBS: 40 unless given)
set -u
build=$1 jobs=${2:-40}
root=$(cd "$(dirname "$0")/../.." && pwd)
APP=$build/printerapp/lumbrel-app TSPL_TOOL=$build/cupsfilter/tspl-tool
raster=$build/printerapp/tests/lumbrel_app_test_raster
. "$root/printerapp/tests/harness.sh"

app_start -o log-level=warn || exit 1
app_add_printer bench "file://$WORK/out" || exit 1
"$raster" "$WORK/label.pwg" pwg sgray 812 1218
"$raster" "$WORK/label.ras" cups sgray 812 1218
convert -size 812x1218 gradient:white-black -fill black -draw "rectangle 80,80 732,400" PNG24:"$WORK/label.png"

now() { date +%s.%N; }
# rate FILE FORMAT: submits JOBS jobs one after the other and waits for the
# last; prints labels per second from the first submission to the last label.
rate() {
  local start id i
  start=$(now)
  for i in $(seq "$jobs"); do id=$(ipp_print bench "$1" "$2" "job$i"); done
  ipp_wait_job bench "$id" >/dev/null
  awk -v s="$start" -v e="$(now)" -v n="$jobs" 'BEGIN { printf "%.1f labels/s\n", n / (e - s) }'
}
echo "lumbrel-app, 4 x 6 in PNG:        $(rate "$WORK/label.png" image/png)"
echo "lumbrel-app, 4 x 6 in PWG raster: $(rate "$WORK/label.pwg" image/pwg-raster)"
start=$(now)
for i in $(seq "$jobs"); do
  env -u PPD "$build/cupsfilter/lumbrel" 1 bench label 1 "" "$WORK/label.ras" >/dev/null 2>&1
done
awk -v s="$start" -v e="$(now)" -v n="$jobs" \
  'BEGIN { printf "filter, 4 x 6 in CUPS raster:     %.1f labels/s (one filter process per label)\n", n / (e - s) }'
app_stop
