#!/bin/bash
# lumbrel-app to a file: printer, for four documents in one run: a 4 x 6 in
# PNG, the same as JPEG and as PWG raster (8-bit grey), and a 2 x 1 in PNG on
# a 2 x 1 in label.  For each, on a server of its own (started fresh, so that
# its peak memory is that document's):
#   latency    Print-Job to label written, median of JOBS jobs one after the
#              other (lowest and highest beside it)
#   CPU        the server's utime+stime (/proc/PID/stat) over those JOBS
#              jobs, per label
#   labels/s   JOBS jobs from 3 clients at once, first request to last label
#   bytes      per label, from the output files
#   peak RSS   the server's VmHWM after both rounds
# beside the filter's own figure for the 4 x 6 in page as CUPS raster.
# Reports figures; asserts nothing.  Where the server answers busy, refuses a
# job or writes no label for one, or writes a label's file twice, the counts
# say so.  BENCH_CPUS (a taskset list, e.g. 0-3) pins the server.
#   app_bench.sh BUILD-FOLDER [JOBS]      (JOBS: 40 unless given)
set -u
build=$1 jobs=${2:-40}
root=$(cd "$(dirname "$0")/../.." && pwd)
APP=$build/printerapp/lumbrel-app TSPL_TOOL=$build/cupsfilter/tspl-tool
raster=$build/printerapp/tests/lumbrel_app_test_raster
client=$build/bench/lumbrel-app/lumbrel_app_bench_client
for f in "$APP" "$raster" "$client" "$build/cupsfilter/lumbrel"; do
  [ -x "$f" ] || { echo "app_bench.sh: $f is not built" >&2; exit 1; }
done
. "$root/printerapp/tests/harness.sh"
if [ -n "${BENCH_CPUS:-}" ]; then
  printf '#!/bin/sh\nexec taskset -c %s "%s" "$@"\n' "$BENCH_CPUS" "$APP" >"$WORK/pinned-app"
  chmod +x "$WORK/pinned-app"
  APP=$WORK/pinned-app
fi

"$raster" "$WORK/label.pwg" pwg sgray 812 1218
"$raster" "$WORK/label.ras" cups sgray 812 1218
convert -size 812x1218 gradient:white-black -fill black -draw "rectangle 80,80 732,400" PNG24:"$WORK/label.png"
convert "$WORK/label.png" -quality 90 "$WORK/label.jpg"
convert -size 406x203 gradient:white-black -fill black -draw "rectangle 20,20 386,100" PNG24:"$WORK/small.png"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$APP_PID/stat"; }
vm() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$APP_PID/status"; }

printf '%s jobs a figure; times in ms (CPU in steps of %s ms), memory in KiB\n' "$jobs" \
  "$(awk -v t="$ticks" -v n="$jobs" 'BEGIN { print 1000 / t / n }')"
printf '%-22s %20s %13s %9s %9s %9s %9s\n' document "latency (low-high)" "CPU/label" labels/s \
  bytes/label "peak RSS" "idle RSS"
notes=
# run NAME FILE FORMAT [MEDIA]: one document on a fresh server.
run() {
  local name=$1 file=$2 format=$3 media=${4:-} out lat rate c0 c1 idle
  out="$WORK/out-${name// /-}"
  rm -rf "$WORK/state" "$WORK/spool" "$WORK/log"
  app_start -o log-level=warn || return
  app_add_printer bench "file://$out" || { app_stop; return; }
  idle=$(vm VmRSS)
  # Two jobs first, so that what is set up once is not counted.
  "$client" latency "$(app_uri bench)" "$file" "$format" "$out" warm 2 $media >/dev/null
  c0=$(cpu_ticks)
  lat=$("$client" latency "$(app_uri bench)" "$file" "$format" "$out" lat "$jobs" $media)
  c1=$(cpu_ticks)
  rate=$("$client" rate "$(app_uri bench)" "$file" "$format" "$out" rate "$jobs" 3 $media)
  local bytes sizes
  bytes=$(stat -c %s "$out"/lat*.prn | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  sizes=$(stat -c %s "$out"/*.prn | sort -u | wc -l)
  printf '%-22s %8s (%s-%s) %13.2f %9s %11s %9s %9s\n' "$name" $(cut -d' ' -f1-3 <<<"$lat") \
    "$(awk -v a="$c0" -v b="$c1" -v t="$ticks" -v n="$jobs" 'BEGIN { print (b - a) * 1000 / t / n }')" \
    "${rate%% *}" "$bytes" "$(vm VmHWM)" "$idle"
  local extra
  extra=$(printf '%s\n' "latency ${lat#* * * }" "3 clients ${rate#* }" | grep -E '=[1-9]')
  [ -z "$extra" ] || notes="$notes$name: $(tr '\n' ';' <<<"$extra")"$'\n'
  [ "$sizes" = 1 ] || notes="$notes$name: output files of $sizes different sizes"$'\n'
  app_stop
}
run "4 x 6 in PNG" "$WORK/label.png" image/png
run "4 x 6 in JPEG" "$WORK/label.jpg" image/jpeg
run "4 x 6 in PWG raster" "$WORK/label.pwg" image/pwg-raster
run "2 x 1 in PNG" "$WORK/small.png" image/png oe_2x1-label_2x1in
printf '%s' "$notes"
now() { date +%s.%N; }
start=$(now)
for i in $(seq "$jobs"); do
  env -u PPD "$build/cupsfilter/lumbrel" 1 bench label 1 "" "$WORK/label.ras" >/dev/null 2>&1
done
awk -v s="$start" -v e="$(now)" -v n="$jobs" \
  'BEGIN { printf "filter, 4 x 6 in CUPS raster: %.1f labels/s (one filter process per label)\n", n / (e - s) }'
