#!/usr/bin/env bash
# End to end on a real CUPS: a private cupsd (its own configuration, spool,
# state and logs in a temporary folder, reachable only through a socket
# there) gets a queue with our PPD, our filter and a backend that captures
# each job to a file; PNG and PDF documents are printed with lp, and the
# captured TSPL is checked page by page.  A second queue's backend takes its
# data slowly, as a printer on a slow link does, for a job that is cancelled
# while the filter writes.
#   e2e_cups.sh FILTER PPD TSPL_TOOL
# With LUMBREL_E2E_ROOT=folder (an unpacked package), the scheduler runs on
# what is installed there instead: its server-bin and data folders are the
# CUPS folders (as cups-config names them) below that folder, with the
# system's programs and data added beside the packaged files; the queue is
# made from the model that lpinfo -m lists, and FILTER and PPD are not used.
# Exit status 77 (skipped) only when cupsd cannot start at all.
set -u

filter=$1 ppd=$2 tool=$3
root=${LUMBREL_E2E_ROOT:-}
fail=0
. "$(dirname "$0")/../../scripts/private-cupsd.sh"
note() { printf '%s\n' "$*"; }
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }

cupsd=$(command -v cupsd || echo /usr/sbin/cupsd)
if [ ! -x "$cupsd" ]; then
  note "SKIP: cupsd is not installed"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-e2e.XXXXXX") || exit 1
chmod 755 "$tmp"
cleanup() {
  private_cupsd_stop
  rm -rf "$tmp"
  rm -f "/tmp/lumbrel-cups-$$.sock"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP

# As root, cupsd runs filters and backends as lp; otherwise everything runs
# as the calling user.
if [ "$(id -u)" -eq 0 ]; then
  run_user=lp run_group=lp
else
  run_user=$(id -un) run_group=$(id -gn)
fi

conf=$tmp/conf bin=$tmp/bin data=/usr/share/cups out=$tmp/out sock=$tmp/cups.sock
if [ -n "$root" ]; then
  bin=$root$(cups-config --serverbin) data=$root$(cups-config --datadir)
fi
# A socket path must stay short; a long TMPDIR moves the socket to /tmp.
[ ${#sock} -lt 100 ] || sock=/tmp/lumbrel-cups-$$.sock
mkdir -p "$conf/ppd" "$conf/ssl" "$bin/filter" "$bin/backend" "$tmp/spool/tmp" \
  "$tmp/state" "$tmp/cache" "$tmp/log" "$out" "$tmp/home" "$tmp/docs"
chmod 755 "$conf" "$bin" "$bin/filter" "$bin/backend"
chown "$run_user:$run_group" "$out" && chmod 755 "$out"

# The scheduler's programs: the system's, with a filter folder that adds
# ours and a backend folder with only the capturing backend; its data: the
# system's, beside a package's.
for d in /usr/lib/cups/*; do
  case $(basename "$d") in filter|backend) ;; *) [ -e "$bin/${d##*/}" ] || ln -s "$d" "$bin/" ;; esac
done
for f in /usr/lib/cups/filter/*; do [ -e "$bin/filter/${f##*/}" ] || ln -s "$f" "$bin/filter/"; done
if [ -n "$root" ]; then
  for d in /usr/share/cups/*; do [ -e "$data/${d##*/}" ] || ln -s "$d" "$data/"; done
else
  install -m 0755 "$filter" "$bin/filter/lumbrel"
fi
cat >"$bin/backend/capture" <<'EOF'
#!/bin/sh
# capture:/folder - writes each job to folder/job-<id>.tspl
if [ $# -eq 0 ]; then
  echo 'direct capture "Unknown" "Job capture"'
  exit 0
fi
dest=${DEVICE_URI#capture:}
if [ $# -ge 6 ]; then
  cat "$6" >"$dest/job-$1.part"
else
  cat >"$dest/job-$1.part"
fi && mv "$dest/job-$1.part" "$dest/job-$1.tspl"
EOF
chmod 0755 "$bin/backend/capture"
cat >"$bin/backend/slowcapture" <<'EOF'
#!/bin/sh
# slowcapture:/folder - writes each job to folder/job-<id>.tspl, taking at
# most 16 KB every 20 ms.  Like CUPS's own backends when they print from
# standard input, it ignores SIGTERM, so that what the filter still sends
# after a job is cancelled reaches the printer.
trap '' TERM
if [ $# -eq 0 ]; then
  echo 'direct slowcapture "Unknown" "Slow job capture"'
  exit 0
fi
dest=${DEVICE_URI#slowcapture:}
part=$dest/job-$1.part
: >"$part"
while [ "$(dd bs=16384 count=1 status=none | tee -a "$part" | wc -c)" -gt 0 ]; do
  sleep 0.02
done
mv "$part" "$dest/job-$1.tspl"
EOF
chmod 0755 "$bin/backend/slowcapture"

if ! private_cupsd_start "$tmp" "$bin" "$data" "$sock" "FileDevice No"; then
  note "SKIP: cupsd could not start"
  tail -n 20 "$tmp/log/error_log" 2>/dev/null
  exit 77
fi
note "cupsd running as pid $CUPSD_PID on $sock"

export CUPS_SERVER=$sock HOME=$tmp/home
diag() {
  note "--- scheduler log (last lines)"
  grep -E '\[Job|lumbrel|capture|E \[' "$tmp/log/error_log" | tail -n 40
}

queue_ppd=(-P "$ppd")
if [ -n "$root" ]; then
  models=$(lpinfo -m 2>&1)
  if ! grep -q "^lumbrel.ppd " <<<"$models"; then
    bad "lpinfo -m does not list lumbrel.ppd"
    printf '%s\n' "$models" | head -n 20
    exit 1
  fi
  note "lpinfo -m: $(grep "^lumbrel.ppd " <<<"$models")"
  queue_ppd=(-m lumbrel.ppd)
fi
if ! lpadmin -p lumbrel -E -v "capture:$out" "${queue_ppd[@]}" 2>"$tmp/lpadmin.err" ||
   ! lpadmin -p lumbrel-slow -E -v "slowcapture:$out" "${queue_ppd[@]}" 2>>"$tmp/lpadmin.err"; then
  cat "$tmp/lpadmin.err"
  bad "lpadmin could not add the queue"
  diag
  exit 1
fi

# Documents, drawn with ghostscript: a PNG whose left half is black, and a
# two-page PDF with a black band across the top of page 1 and the bottom of
# page 2.
cat >"$tmp/docs/half.ps" <<'EOF'
0 setgray 0 0 100 300 rectfill showpage
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r72 -g200x300 \
  -sOutputFile="$tmp/docs/half.png" "$tmp/docs/half.ps" || bad "ghostscript could not draw the PNG"
cat >"$tmp/docs/bands.ps" <<'EOF'
<< /PageSize [142 100] >> setpagedevice
0 setgray 0 60 142 40 rectfill showpage
0 setgray 0 0 142 40 rectfill showpage
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite \
  -sOutputFile="$tmp/docs/bands.pdf" "$tmp/docs/bands.ps" || bad "ghostscript could not write the PDF"
# A 50 x 35 mm label: black across the top, mid-grey across the bottom,
# white between.
cat >"$tmp/docs/grey.ps" <<'EOF'
<< /PageSize [142 100] >> setpagedevice
0 setgray 0 70 142 30 rectfill
0.5 setgray 0 0 142 40 rectfill showpage
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite \
  -sOutputFile="$tmp/docs/grey.pdf" "$tmp/docs/grey.ps" || bad "ghostscript could not write the grey PDF"
# The sample label as CUPS raster, which goes to the filter as it is, when
# the fourth argument names the program that writes it.
sample_tool=${4:-}
if [ -n "$sample_tool" ]; then
  "$sample_tool" "$tmp/docs/sample.ras" || bad "could not write the sample raster"
fi
# Six full labels of the queue's default size, each with its own pattern.
cat >"$tmp/docs/six.ps" <<'EOF'
<< /PageSize [283 425] >> setpagedevice
1 1 6 { /n exch def
  0 setgray
  0 40 400 { /y exch def 0 y n 3 mul 260 rectfill } for
  n 40 mul 20 30 380 rectfill
  showpage
} for
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite \
  -sOutputFile="$tmp/docs/six.pdf" "$tmp/docs/six.ps" || bad "ghostscript could not write the six-page PDF"

# Prints a document and waits for the captured job; sets $job to its file.
job=
print() {
  local id reply
  reply=$(lp -d lumbrel "$@" 2>&1) || { bad "lp $*: $reply"; job=; return 1; }
  id=$(sed -n 's/^request id is lumbrel-\([0-9]*\).*/\1/p' <<<"$reply")
  job=$out/job-$id.tspl
  wait_captured "$job" "$id ($*)"
}

# wait_captured FILE WHAT: waits until FILE is captured and no job is left.
wait_captured() {
  for _ in $(seq 600); do
    [ -f "$1" ] && [ -z "$(lpstat -o 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  bad "job $2 was not captured within 60 s"
  diag
  job=
  return 1
}

# check_info JOB PAGES LINE... : the job has PAGES complete pages whose
# commands include each LINE.
check_info() {
  local file=$1 pages=$2 info line
  shift 2
  if ! info=$("$tool" info "$file" 2>&1); then
    bad "malformed job: $info"
    return
  fi
  printf '%s\n' "$info" | sed 's/^/    /'
  [ "$(head -n 1 <<<"$info")" = "$pages page(s)" ] || bad "expected $pages page(s)"
  [ "$(grep -c '^  PRINT ' <<<"$info")" -eq "$pages" ] || bad "expected $pages PRINT lines"
  [ "$(grep -c '^  CLS$' <<<"$info")" -eq "$pages" ] || bad "expected $pages CLS lines"
  for line in "$@"; do
    [ "$(grep -cxF "  $line" <<<"$info")" -eq "$pages" ] || bad "every page needs '$line'"
  done
}

# check_dots JOB PAGE X0 Y0 X1 Y1 MIN MAX : share of dots in the rectangle.
check_dots() {
  local share
  share=$("$tool" dots "$1" "$2" "$3" "$4" "$5" "$6") || { bad "no dots for $*"; return; }
  awk -v s="$share" -v lo="$7" -v hi="$8" 'BEGIN { exit !(s >= lo && s <= hi) }' ||
    bad "page $2 rectangle $3,$4-$5,$6 has $share dots, wanted $7..$8"
}

# bitmap_size JOB PAGE: "bytes-per-row rows" of the page's BITMAP.
bitmap_size() {
  "$tool" info "$1" | awk -v p="page $2:" '$0 == p { on = 1; next }
    on && /^  BITMAP / { split(substr($2, 1), v, ","); print v[3], v[4]; exit }'
}

# check_bitmap JOB PAGE MIN-BYTES MAX-BYTES MIN-ROWS MAX-ROWS WIDTH HEIGHT:
# sets rb and rows to the bytes per row and the rows of the page's BITMAP and
# complains when either is out of its range; WIDTH and HEIGHT name what the
# two should fit ("283 pt page").
check_bitmap() {
  read -r rb rows < <(bitmap_size "$1" "$2")
  note "    bitmap: $rb bytes x $rows rows"
  [ "${rb:-0}" -ge "$3" ] && [ "${rb:-0}" -le "$4" ] || bad "bitmap row of $rb bytes for a $7"
  [ "${rows:-0}" -ge "$5" ] && [ "${rows:-0}" -le "$6" ] || bad "$rows rows for a $8"
}

note "== PNG on the queue's defaults (100 x 150 mm label, fitted to the page)"
if print -o fit-to-page "$tmp/docs/half.png"; then
  check_info "$job" 1 "SIZE 100mm,150mm" "SPEED 4" "DENSITY 8" "GAP 0.120,0.000" \
    "DIRECTION 0,0" "OFFSET 0.000" "SET PEEL OFF" "SET CUTTER OFF" "SET TEAR ON"
  check_bitmap "$job" 1 98 102 1190 1205 "283 pt page" "425 pt page"
  w=$((rb * 8))
  check_dots "$job" 1 $((w / 10)) $((rows / 4)) $((w * 4 / 10)) $((rows * 3 / 4)) 0.95 1
  check_dots "$job" 1 $((w * 6 / 10)) $((rows / 4)) $((w * 9 / 10)) $((rows * 3 / 4)) 0 0.02
fi

note "== two-page PDF with PageSize, Darkness and PrintSpeed"
if print -o PageSize=w142h100 -o Darkness=10 -o PrintSpeed=30 "$tmp/docs/bands.pdf"; then
  check_info "$job" 2 "SIZE 50mm,35mm" "SPEED 3" "DENSITY 10" "PRINT 1,1"
  check_bitmap "$job" 1 49 51 278 286 "142 pt page" "100 pt page"
  w=$((rb * 8))
  # Page 1 is black at the top (PostScript's y runs upward), page 2 at the bottom.
  check_dots "$job" 1 $((w / 10)) $((rows / 20)) $((w * 9 / 10)) $((rows * 3 / 10)) 0.95 1
  check_dots "$job" 1 $((w / 10)) $((rows * 7 / 10)) $((w * 9 / 10)) $((rows * 19 / 20)) 0 0.02
  check_dots "$job" 2 $((w / 10)) $((rows * 7 / 10)) $((w * 9 / 10)) $((rows * 19 / 20)) 0.95 1
  check_dots "$job" 2 $((w / 10)) $((rows / 20)) $((w * 9 / 10)) $((rows * 3 / 10)) 0 0.02
fi

note "== copies are made by the printer"
if print -n 3 -o PageSize=w142h100 -o fit-to-page "$tmp/docs/half.png"; then
  check_info "$job" 1 "SIZE 50mm,35mm" "PRINT 1,3"
fi

# same_label JOB_A JOB_B PAGES : both jobs print the same labels, dot for
# dot (as drawn by tspl-tool), with the same commands besides the BITMAPs.
same_label() {
  local a=$1 b=$2 pages=$3 p
  [ "$("$tool" info "$a" | grep -v '^  BITMAP ')" = "$("$tool" info "$b" | grep -v '^  BITMAP ')" ] ||
    bad "$(basename "$a") and $(basename "$b") differ in their commands"
  for p in $(seq "$pages"); do
    "$tool" png "$a" "$tmp/a.png" "$p" && "$tool" png "$b" "$tmp/b.png" "$p" ||
      { bad "could not draw page $p"; continue; }
    cmp -s "$tmp/a.png" "$tmp/b.png" || bad "page $p prints differently in bands"
  done
}

# bitmaps JOB PAGE : how many BITMAP commands the page carries.
bitmaps() {
  "$tool" info "$1" | awk -v p="page $2:" '$0 == p { on = 1; next }
    /^page / { on = 0 } on && /^  BITMAP / { n++ } END { print n + 0 }'
}

note "== grey label with media tracking, error diffusion and bands"
if print -o PageSize=w142h100 -o MediaTracking=1 -o Dither=Diffusion -o Transfer=Bands "$tmp/docs/grey.pdf"; then
  check_info "$job" 1 "SIZE 50mm,35mm" "BLINE 0.120,0.000"
  diffused=$job
  # Two bands, black and grey; the white rows between are not sent.
  [ "$(bitmaps "$job" 1)" -eq 2 ] || bad "expected 2 BITMAPs, got $(bitmaps "$job" 1)"
  # The label is 400 x 280 dots: black at the top, grey (half its dots)
  # at the bottom, nothing between.
  check_dots "$job" 1 40 10 360 70 0.95 1
  check_dots "$job" 1 40 120 360 160 0 0
  check_dots "$job" 1 40 200 360 270 0.4 0.6
  if print -o PageSize=w142h100 -o MediaTracking=1 -o Dither=Diffusion -o Transfer=Full "$tmp/docs/grey.pdf"; then
    same_label "$job" "$diffused" 1
    note "    $(stat -c %s "$job") bytes in whole, $(stat -c %s "$diffused") in bands"
  fi
  # Without dithering the grey prints solid.
  if print -o PageSize=w142h100 "$tmp/docs/grey.pdf"; then
    check_dots "$job" 1 40 200 360 270 0.95 1
  fi
fi

# Bands print the same label as the whole bitmap, with fewer bytes: on the
# sample label and on CUPS's own test page.
for doc in ${sample_tool:+"$tmp/docs/sample.ras"} /usr/share/cups/data/default-testpage.pdf; do
  note "== $(basename "$doc") in whole and in bands"
  [ -f "$doc" ] || { bad "$doc is missing"; continue; }
  print -o Transfer=Full "$doc" || continue
  whole=$job
  print -o Transfer=Bands "$doc" || continue
  pages=$("$tool" info "$whole" | head -n 1 | cut -d' ' -f1)
  [ "${pages:-0}" -ge 1 ] || bad "no pages printed"
  same_label "$whole" "$job" "${pages:-0}"
  w=$(stat -c %s "$whole") b=$(stat -c %s "$job")
  note "    $pages page(s): $w bytes in whole, $b in bands ($(( (w - b) * 100 / w )) % saved)"
  [ "$b" -lt "$w" ] || bad "bands saved nothing"
done

note "== cut labels printed the other way round, with a 2 mm gap"
if print -o LabelMode=Cut -o Direction=1 -o GapHeight=0.080 "$tmp/docs/bands.pdf"; then
  check_info "$job" 2 "GAP 0.080,0.000" "DIRECTION 1,0" "OFFSET 0.000" "SET PEEL OFF" \
    "SET CUTTER 1" "SET PARTIAL_CUTTER OFF" "SET TEAR OFF" "PRINT 1,1"
fi

note "== custom size in millimetres on continuous media"
if print -o PageSize=Custom.50x30mm -o MediaTracking=2 "$tmp/docs/bands.pdf"; then
  check_info "$job" 2 "SIZE 50mm,30mm" "GAP 0,0"
  check_bitmap "$job" 1 49 51 236 244 "50 mm label" "30 mm label"
fi

note "== cancel while the filter writes to a slow printer"
# Each label is about 120 KB.  Once the printer has taken one and a half,
# the job is cancelled: the label being written must still arrive whole,
# and nothing may follow it.
reply=$(lp -d lumbrel-slow "$tmp/docs/six.pdf" 2>&1) || bad "lp six.pdf: $reply"
id=$(sed -n 's/^request id is lumbrel-slow-\([0-9]*\).*/\1/p' <<<"$reply")
if [ -n "$id" ]; then
  part=$out/job-$id.part job=$out/job-$id.tspl
  for _ in $(seq 600); do
    [ "$(stat -c %s "$part" 2>/dev/null || echo 0)" -ge 180000 ] && break
    [ -f "$job" ] && break
    sleep 0.1
  done
  got=$(stat -c %s "$part" 2>/dev/null || echo 0)
  if [ -f "$job" ] || [ "$got" -lt 180000 ]; then
    bad "the slow printer had $got bytes, not one and a half labels, when the job was to be cancelled"
  else
    cancel "lumbrel-slow-$id" || bad "cancel lumbrel-slow-$id failed"
    if wait_captured "$job" "$id (cancelled)"; then
      note "    $got bytes had arrived at the cancel, $(stat -c %s "$job") arrived in all"
      if ! info=$("$tool" info "$job" 2>&1); then
        bad "the cancelled job is not whole label jobs: $info"
      else
        pages=$(head -n 1 <<<"$info" | cut -d' ' -f1)
        note "    $pages whole label(s) of 6"
        [ "$pages" -ge 2 ] && [ "$pages" -lt 6 ] || bad "$pages labels arrived; wanted 2 to 5"
        [ "$(tail -c 11 "$job" | od -An -c | tr -s ' ')" = " P R I N T 1 , 1 \r \n" ] ||
          bad "the cancelled job does not end right after a PRINT line"
      fi
      grep -E "\[Job $id\] .*lumbrel\)" "$tmp/log/error_log" | sed 's/^/    /'
      grep -qE "\[Job $id\] PID [0-9]+ \([^)]*/lumbrel\) exited with no errors" "$tmp/log/error_log" ||
        bad "the filter did not end by itself after the cancel"
    fi
  fi
fi

# LUMBREL_E2E_KEEP=folder keeps the captured jobs for a look afterwards.
if [ -n "${LUMBREL_E2E_KEEP:-}" ]; then
  mkdir -p "$LUMBREL_E2E_KEEP" && cp "$out"/*.tspl "$LUMBREL_E2E_KEEP/"
fi

if [ "$fail" -ne 0 ]; then
  diag
  note "end-to-end test FAILED"
  exit 1
fi
note "end-to-end test passed"
exit 0
