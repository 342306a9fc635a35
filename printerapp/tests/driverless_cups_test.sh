#!/bin/bash
# Driverless printing from CUPS: a private cupsd (its own configuration,
# spool and logs under the test's folder, reached through a socket there)
# makes an IPP Everywhere queue for the application's printer with
# `lpadmin -m everywhere`; a PDF on a chosen label size and CUPS's own test
# page print with lp, and the labels come out at their label sizes, not at
# Letter size.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/../../scripts/private-cupsd.sh"

cupsd=$(command -v cupsd || echo /usr/sbin/cupsd)
[ -x "$cupsd" ] || { echo "SKIP: cupsd is not installed"; exit 77; }

app_start || finish
app_add_printer lab "file://$WORK/out" || finish
chmod 755 "$WORK"

# --- a private scheduler ----------------------------------------------------
C="$WORK/cups"
conf=$C/conf bin=$C/bin sock=$C/cups.sock
[ ${#sock} -lt 100 ] || sock=/tmp/lumbrel-app-cups-$$.sock
mkdir -p "$conf/ppd" "$conf/ssl" "$bin" "$C/spool/tmp" "$C/state" "$C/cache" "$C/log" "$C/home"
chmod -R 755 "$C"
for d in /usr/lib/cups/*; do ln -s "$d" "$bin/"; done
stop_cupsd() {
  private_cupsd_stop
  rm -f "/tmp/lumbrel-app-cups-$$.sock"
  app_cleanup
}
trap stop_cupsd EXIT
private_cupsd_start "$C" "$bin" /usr/share/cups "$sock" || { echo "SKIP: cupsd could not start"; exit 77; }
export CUPS_SERVER=$sock HOME=$C/home

# --- the driverless queue ---------------------------------------------------
if ! lpadmin -p labels -E -v "$(app_uri lab)" -m everywhere 2>"$WORK/lpadmin.err"; then
  cat "$WORK/lpadmin.err" >&2
  fail "lpadmin -m everywhere could not make the queue"
  finish
fi

# waits for a label job named NAME in the printer's output; its path in OUTPUT.
wait_output() {
  OUTPUT="$WORK/out/$1.prn"
  local i
  for i in $(seq 1200); do
    if [ -s "$OUTPUT" ] && grep -q "PRINT 1," "$OUTPUT" 2>/dev/null; then
      sleep 0.2
      return 0
    fi
    sleep 0.1
  done
  fail "$1: no label arrived"
  grep -E 'E \[|\[Job' "$C/log/error_log" | tail -20 >&2
  return 1
}

# A label-sized PDF with a black bar, on a 50 x 30 mm label.
cat >"$WORK/bar.ps" <<'EOF'
<< /PageSize [142 85] >> setpagedevice
0 setgray 10 30 122 25 rectfill showpage
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$WORK/bar.pdf" "$WORK/bar.ps"
lp -d labels -t pdf-label -o media=om_50x30-label_50x30mm "$WORK/bar.pdf" >/dev/null ||
  fail "lp of the PDF was refused"
if wait_output pdf-label; then
  tspl_info "$OUTPUT" >"$WORK/pdf-label.info"
  grep -q "SIZE 50mm,30mm" "$WORK/pdf-label.info" || fail "pdf-label: not a 50 x 30 mm label"
  # 50 mm at 203 dpi: about 400 dots across, not Letter's 1727.
  width=$(sed -n 's/.*: \([0-9]*\) x \([0-9]*\) dots.*/\1/p' "$WORK/pdf-label.info" | head -1)
  [ -n "$width" ] && [ "$width" -ge 392 ] && [ "$width" -le 408 ] ||
    fail "pdf-label: bitmap $width dots wide"
  dots=$("$TSPL_TOOL" dots "$OUTPUT" 1 0 0 400 240)
  awk -v d="$dots" 'BEGIN { exit !(d > 0.2) }' || fail "pdf-label: the bar did not print ($dots)"
fi

# CUPS's own test page, on the queue's default label size.
lp -d labels -t testpage /usr/share/cups/data/default-testpage.pdf >/dev/null ||
  fail "lp of the test page was refused"
if wait_output testpage; then
  tspl_info "$OUTPUT" >"$WORK/testpage.info"
  grep -q "SIZE 100mm,150mm" "$WORK/testpage.info" || fail "testpage: not the default 100 x 150 mm label"
  height=$(sed -n 's/.*: \([0-9]*\) x \([0-9]*\) dots.*/\2/p' "$WORK/testpage.info" | head -1)
  [ -n "$height" ] && [ "$height" -ge 1180 ] && [ "$height" -le 1210 ] ||
    fail "testpage: bitmap $height rows high"
  dots=$("$TSPL_TOOL" dots "$OUTPUT" 1 0 0 800 1200)
  awk -v d="$dots" 'BEGIN { exit !(d > 0.005) }' || fail "testpage: nothing printed ($dots)"
fi
finish
