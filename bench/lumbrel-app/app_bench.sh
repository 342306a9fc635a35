#!/bin/bash
# lumbrel-app and the peer printer application (Debian's lprint, on its 4 in
# 203 dpi ZPL driver, where it is installed) to a file: printer, side by side
# in one run, for four documents: a 4 x 6 in PNG, the same as JPEG and as PWG
# raster (8-bit grey) on a 4 x 6 in label, and a 2 x 1 in PNG on a 2 x 1 in
# label.  For each
# document and server, on a server of its own (started fresh, so that its
# peak memory is that document's):
#   latency    Print-Job to label written, median of JOBS jobs one after the
#              other (lowest and highest beside it)
#   CPU        the server's utime+stime (/proc/PID/stat) over those JOBS
#              jobs, per label
#   labels/s   JOBS jobs from 3 clients at once, first request to last label
#              (rounds in which a job was refused or lost or the server
#              stopped are left out of it)
#   bytes      per label, from the output files
#   peak RSS   the server's VmHWM after both rounds
# then lumbrel-app's figures as a ratio of the peer's, and the filter's own
# figure for the 4 x 6 in page as CUPS raster.  ROUNDS (1 unless given)
# repeats the whole set, the two servers alternating, and the table gives
# each figure's median over the rounds.  Reports figures; asserts nothing.
# Where a server answers busy, refuses a job or writes no label for one,
# writes a label's file twice or stops, the notes say so, by round.
# BENCH_CPUS (a taskset list, e.g. 0-3) pins both servers to the same CPUs.
#   app_bench.sh BUILD-FOLDER [JOBS [ROUNDS]]     (JOBS: 40 unless given)
#   app_bench.sh --install-peer     installs the peer from Debian's packages
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" = --install-peer ]; then
  sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq || exit 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends lprint || exit 1
  # The package enables a system-wide server; the benchmark starts its own.
  if [ -d /run/systemd/system ]; then $sudo systemctl disable --now lprint.service; fi
  exit 0
fi
build=${1:?usage: app_bench.sh BUILD-FOLDER [JOBS [ROUNDS]] | --install-peer} jobs=${2:-40} rounds=${3:-1}
APP=$build/printerapp/lumbrel-app TSPL_TOOL=$build/cupsfilter/tspl-tool
raster=$build/printerapp/tests/lumbrel_app_test_raster
client=$build/bench/lumbrel-app/lumbrel_app_bench_client
for f in "$APP" "$raster" "$client" "$build/cupsfilter/lumbrel"; do
  [ -x "$f" ] || { echo "app_bench.sh: $f is not built" >&2; exit 1; }
done
. "$root/printerapp/tests/harness.sh"
PEER=$(command -v lprint)
[ -n "$PEER" ] || echo "The peer (lprint) is not installed: lumbrel-app alone." \
  "app_bench.sh --install-peer installs it."
# pin PROGRAM: PROGRAM itself, or a wrapper that runs it on BENCH_CPUS.
pin() {
  if [ -z "${BENCH_CPUS:-}" ]; then echo "$1"; return; fi
  local w=$WORK/pinned-${1##*/}
  printf '#!/bin/sh\nexec taskset -c %s "%s" "$@"\n' "$BENCH_CPUS" "$1" >"$w"
  chmod +x "$w"
  echo "$w"
}
APP=$(pin "$APP")
[ -z "$PEER" ] || PEER=$(pin "$PEER")

"$raster" "$WORK/label.pwg" pwg sgray 812 1218
"$raster" "$WORK/label.ras" cups sgray 812 1218
convert -size 812x1218 gradient:white-black -fill black -draw "rectangle 80,80 732,400" PNG24:"$WORK/label.png"
convert "$WORK/label.png" -quality 90 "$WORK/label.jpg"
convert -size 406x203 gradient:white-black -fill black -draw "rectangle 20,20 386,100" PNG24:"$WORK/small.png"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$APP_PID/stat"; }
vm() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$APP_PID/status"; }

# The peer, started as the harness starts lumbrel-app: loopback only, TLS
# and web pages off, its state, spool, log and domain socket under WORK
# (it keeps its state in $HOME and, as root, its socket in $SNAP_COMMON).
peer_start() {
  local home=$WORK/peer i
  rm -rf "$home"
  mkdir -p "$home/spool"
  APP_PORT=$(free_port)
  HOME=$home "$PEER" server -o server-port="$APP_PORT" -o listen-hostname=localhost \
    -o spool-directory="$home/spool" -o log-file="$home/log" -o log-level=warn \
    -o server-options=no-tls,no-web-interface >>"$home/server.out" 2>&1 &
  APP_PID=$!
  for i in $(seq 1 100); do
    kill -0 "$APP_PID" 2>/dev/null || break
    if ipptool -T 2 "ipp://127.0.0.1:$APP_PORT/ipp/system" "$HARNESS_DIR/get-system.test" \
         >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "the peer did not start; see $home/server.out and $home/log" >&2
  app_stop
  return 1
}
peer_add_printer() {
  mkdir -p "${2#file://}"
  HOME=$WORK/peer "$PEER" add -d "$1" -v "$2" -m zpl_4inch-203dpi-dt >/dev/null
}

# Figures, by "SERVER|DOCUMENT|FIGURE|ROUND".
declare -A fig
notes=
# run SERVER ROUND NAME FILE FORMAT [MEDIA]: one document on a fresh server
# (SERVER: app or peer).
run() {
  local server=$1 round=$2 name=$3 file=$4 format=$5 media=${6:-} out lat rate c0 c1 idle k
  out="$WORK/out-$server-${name// /-}"
  rm -rf "$WORK/state" "$WORK/spool" "$WORK/log" "$out"
  local started
  if [ "$server" = app ]; then
    app_start -o log-level=warn && app_add_printer bench "file://$out"
  else
    peer_start && peer_add_printer bench "file://$out"
  fi
  started=$?
  if [ "$started" != 0 ]; then
    notes="$notes$server, $name, round $round: the server or its printer could not be set up"$'\n'
    app_stop
    return
  fi
  idle=$(vm VmRSS)
  # Two jobs first, so that what is set up once is not counted.
  "$client" latency "$(app_uri bench)" "$file" "$format" "$out" warm 2 $media >/dev/null
  c0=$(cpu_ticks)
  lat=$("$client" latency "$(app_uri bench)" "$file" "$format" "$out" lat "$jobs" $media)
  c1=$(cpu_ticks)
  rate=$("$client" rate "$(app_uri bench)" "$file" "$format" "$out" rate "$jobs" 3 $media)
  k="$server|$name"
  local clean=1
  if kill -0 "$APP_PID" 2>/dev/null; then
    fig[$k|peak|$round]=$(vm VmHWM)
  else
    clean=
    notes="$notes$server, $name, round $round: the server stopped"$'\n'
  fi
  local l lo hi
  read -r l lo hi _ <<<"$lat"
  fig[$k|lat|$round]=$l fig[$k|low|$round]=$lo fig[$k|high|$round]=$hi
  fig[$k|cpu|$round]=$(awk -v a="$c0" -v b="$c1" -v t="$ticks" -v n="$jobs" \
    'BEGIN { printf "%.2f", (b - a) * 1000 / t / n }')
  # labels/s from clean rounds only: none refused or lost, no crash.
  grep -qE '(refused|lost)=[1-9]' <<<"$rate" && clean=
  [ -z "$clean" ] || fig[$k|rate|$round]=${rate%% *}
  fig[$k|bytes|$round]=$(stat -c %s "$out"/lat*.prn 2>/dev/null | sort -n |
    awk '{ a[NR] = $1 } END { print NR ? a[int((NR + 1) / 2)] : "-" }')
  fig[$k|idle|$round]=$idle
  local extra sizes
  extra=$(printf '%s\n' "latency ${lat#* * * }" "3 clients ${rate#* }" | grep -E '=[1-9]')
  [ -z "$extra" ] || notes="$notes$server, $name, round $round: $(tr '\n' ';' <<<"$extra")"$'\n'
  sizes=$(stat -c %s "$out"/*.prn 2>/dev/null | sort -u | wc -l)
  [ "$sizes" = 1 ] || notes="$notes$server, $name, round $round: output files of $sizes different sizes"$'\n'
  app_stop
}

# Each on a label of its size, which both servers offer (the peer's
# default, not lumbrel-app's).
documents=("4 x 6 in PNG|$WORK/label.png|image/png|na_index-4x6_4x6in"
  "4 x 6 in JPEG|$WORK/label.jpg|image/jpeg|na_index-4x6_4x6in"
  "4 x 6 in PWG raster|$WORK/label.pwg|image/pwg-raster|na_index-4x6_4x6in"
  "2 x 1 in PNG|$WORK/small.png|image/png|oe_2x1-label_2x1in")
servers=(app)
[ -z "$PEER" ] || servers=(app peer)
for round in $(seq "$rounds"); do
  for d in "${documents[@]}"; do
    IFS='|' read -r name file format media <<<"$d"
    # The two servers alternate, and which goes first alternates by round.
    if [ $((round % 2)) = 0 ] && [ ${#servers[@]} = 2 ]; then order=(peer app); else order=("${servers[@]}"); fi
    for server in "${order[@]}"; do run "$server" "$round" "$name" "$file" "$format" $media; done
  done
done

# median KEY: the median over the rounds of one figure ("-" where none).
median() {
  local r
  for r in $(seq "$rounds"); do echo "${fig[$1|$r]:--}"; done | grep -v '^-$' | sort -g |
    awk '{ a[NR] = $1 } END { if (!NR) print "-"; else if (NR % 2) print a[(NR + 1) / 2];
      else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
printf '%s jobs a figure, median of %s round(s); times in ms (CPU in steps of %s ms), memory in KiB\n' \
  "$jobs" "$rounds" "$(awk -v t="$ticks" -v n="$jobs" 'BEGIN { print 1000 / t / n }')"
printf '%-20s %-11s %20s %10s %9s %11s %9s %9s\n' document server "latency (low-high)" CPU/label \
  labels/s bytes/label "peak RSS" "idle RSS"
for d in "${documents[@]}"; do
  name=${d%%|*}
  for server in "${servers[@]}"; do
    k="$server|$name"
    label=lumbrel-app
    [ "$server" = app ] || label=peer
    printf '%-20s %-11s %8s (%s-%s) %10s %9s %11s %9s %9s\n' "$name" "$label" "$(median "$k|lat")" \
      "$(median "$k|low")" "$(median "$k|high")" "$(median "$k|cpu")" "$(median "$k|rate")" \
      "$(median "$k|bytes")" "$(median "$k|peak")" "$(median "$k|idle")"
  done
done
if [ -n "$PEER" ]; then
  echo
  echo "lumbrel-app as a ratio of the peer (latency and CPU: lower is better; labels/s: higher)"
  printf '%-20s %9s %10s %9s %11s %9s\n' document latency CPU/label labels/s bytes/label "peak RSS"
  ratio() {
    awk -v a="$(median "app|$1|$2")" -v b="$(median "peer|$1|$2")" \
      'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f\n", a / b }'
  }
  for d in "${documents[@]}"; do
    name=${d%%|*}
    printf '%-20s %9s %10s %9s %11s %9s\n' "$name" "$(ratio "$name" lat)" "$(ratio "$name" cpu)" \
      "$(ratio "$name" rate)" "$(ratio "$name" bytes)" "$(ratio "$name" peak)"
  done
fi
printf '%s' "$notes"
now() { date +%s.%N; }
start=$(now)
for i in $(seq "$jobs"); do
  env -u PPD "$build/cupsfilter/lumbrel" 1 bench label 1 "" "$WORK/label.ras" >/dev/null 2>&1
done
awk -v s="$start" -v e="$(now)" -v n="$jobs" \
  'BEGIN { printf "filter, 4 x 6 in CUPS raster: %.1f labels/s (one filter process per label)\n", n / (e - s) }'
