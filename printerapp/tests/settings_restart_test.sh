#!/bin/bash
# Every printer setting comes back unchanged after a restart: darkness (the
# printer's, 0 % and 100 %, and the job default, -100 and 100), speed (2 and
# 6 in/s), every label mode, every media tracking, the top and left offsets
# (0 and 8 mm) and the vendor defaults (dither, transfer, gap height at their
# ends).  Each set is made over IPP, the server restarted, and the set read
# back with Get-Printer-Attributes and seen in the next job's TSPL (PAPPL
# 1.3.1 answers the speed as printer-speed-default, and the job darkness
# default only through the jobs: DENSITY is the sum of the two darknesses).
# (The stop offset, which PAPPL 1.3.1 takes only from the web interface, is
# the web settings test's.)
. "$(dirname "$0")/harness.sh"

app_start || finish
app_add_printer lab "file://$WORK/out" || finish
"$RASTER_TOOL" "$WORK/label.pwg" pwg sgray 812 1218

# darkness | job darkness | speed | mode | tracking | top | left | dither | transfer | gap
# | the TSPL lines the next job must hold, separated by ';'.
n=0
while IFS='|' read -r dark jobdark speed mode tracking top left dither transfer gap lines; do
  [ -n "$dark" ] || continue
  n=$((n + 1))
  set_test="$WORK/set$n.test"
  cat >"$set_test" <<EOF
{ NAME "set $n" OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name test
  GROUP printer-attributes-tag
  ATTR integer printer-darkness-configured $dark
  ATTR integer print-darkness-default $jobdark
  ATTR integer print-speed-default $speed
  ATTR keyword label-mode-configured $mode
  ATTR collection media-col-default {
    MEMBER collection media-size { MEMBER integer x-dimension 10160 MEMBER integer y-dimension 15240 }
    MEMBER keyword media-size-name na_index-4x6_4x6in
    MEMBER keyword media-source main-roll
    MEMBER keyword media-type labels
    MEMBER keyword media-tracking $tracking
    MEMBER integer media-top-offset $top
    MEMBER integer media-left-offset $left }
  ATTR keyword dither-default $dither
  ATTR keyword transfer-default $transfer
  ATTR integer gap-height-default $gap
  STATUS successful-ok }
EOF
  ipp_request "$(app_uri lab)" "$set_test" >"$WORK/set$n.out" 2>&1 ||
    { fail "set $n was refused: $(grep -m3 -i 'status\|fail' "$WORK/set$n.out")"; continue; }

  # The state file is written from the main loop (each second).
  sleep 2
  app_stop
  app_start || finish

  get_test="$WORK/get$n.test"
  cat >"$get_test" <<EOF
{ NAME "get $n" OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  STATUS successful-ok
  EXPECT printer-darkness-configured OF-TYPE integer WITH-VALUE $dark
  EXPECT printer-speed-default OF-TYPE integer WITH-VALUE $speed
  EXPECT label-mode-configured OF-TYPE keyword WITH-VALUE $mode
  EXPECT media-col-default/media-tracking WITH-VALUE $tracking
  EXPECT media-col-default/media-top-offset WITH-VALUE $top
  EXPECT media-col-default/media-left-offset WITH-VALUE $left
  EXPECT dither-default WITH-VALUE $dither
  EXPECT transfer-default WITH-VALUE $transfer
  EXPECT gap-height-default WITH-VALUE $gap }
EOF
  ipp_request "$(app_uri lab)" "$get_test" >"$WORK/get$n.out" 2>&1 ||
    fail "set $n after the restart: $(grep -A2 -m4 'EXPECTED\|GOT' "$WORK/get$n.out" | tr '\n' ' ')"

  id=$(ipp_print lab "$WORK/label.pwg" image/pwg-raster "job$n")
  state=$(ipp_wait_job lab "$id")
  [ "$state" = completed ] || { fail "job $n ended '$state'"; continue; }
  tspl_info "$WORK/out/job$n.prn" >"$WORK/job$n.info" 2>&1 || { fail "job $n: not whole labels"; continue; }
  IFS=';' read -ra want <<<"$lines"
  for line in "${want[@]}"; do
    case $line in
      *,) grep -qF -- "  $line" "$WORK/job$n.info" ;;  # a BITMAP's X,Y, at the start
      *) grep -qxF -- "  $line" "$WORK/job$n.info" ;;
    esac || fail "job $n after the restart has no '$line'"
  done
done <<'EOF'
0|100|5080|tear-off|gap|0|0|none|full|0|DENSITY 15;SPEED 2;GAP 0.000,0.000;SET TEAR ON;SET CUTTER OFF;BITMAP 0,0,
100|-100|15240|cutter|mark|800|800|diffusion|bands|1000|DENSITY 0;SPEED 6;BLINE 0.394,0.000;SET CUTTER 1;BITMAP 64,
0|0|15240|peel-off|continuous|800|0|ordered|full|1000|DENSITY 0;SPEED 6;GAP 0,0;SET PEEL ON;BITMAP 0,64,
100|0|5080|cutter-delayed|gap|0|800|none|bands|0|DENSITY 15;SPEED 2;GAP 0.000,0.000;SET CUTTER BATCH;BITMAP 64,
EOF
finish
