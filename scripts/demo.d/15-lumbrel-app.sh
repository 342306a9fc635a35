# Demo part of lumbrel-app, the printer application (sourced by scripts/demo
# with $ROOT and $out set, after the native build).  Starts the application
# on a free loopback port with a file: printer, prints the sample label as a
# PNG over IPP, and keeps the label's TSPL, its preview and a screenshot of
# the printer's label settings page in headless Chromium.

lumbrel_app_demo() (
  local bin=${LUMBREL_DEMO_BUILD:-$ROOT/build/native}
  local dir="$out/lumbrel-app"
  [ -x "$bin/printerapp/lumbrel-app" ] || { echo "lumbrel-app: not built (PAPPL missing)"; return 0; }
  mkdir -p "$dir"
  APP=$bin/printerapp/lumbrel-app TSPL_TOOL=$bin/cupsfilter/tspl-tool
  # The tests' harness: a server of its own, stopped when this part ends.
  . "$ROOT/printerapp/tests/harness.sh"
  app_start || return 1
  echo "== lumbrel-app: server on localhost:$APP_PORT, a printer writing to files"
  app_add_printer labels "file://$WORK/out" || return 1

  # The sample label, drawn by the filter's tools, as the PNG a phone sends.
  "$bin/cupsfilter/lumbrel-sample-raster" "$WORK/sample.ras"
  env -u PPD "$bin/cupsfilter/lumbrel" 1 demo sample 1 "" "$WORK/sample.ras" >"$WORK/sample.tspl" 2>/dev/null
  "$TSPL_TOOL" png "$WORK/sample.tspl" "$dir/sample.png" 1
  echo "== lumbrel-app: printing sample.png over IPP on a 60 x 40 mm label"
  id=$(ipp_print labels "$dir/sample.png" image/png sample \
         "ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 6000 MEMBER integer y-dimension 4000 } }")
  echo "   job $id: $(ipp_wait_job labels "$id")"
  cp "$WORK/out/sample.prn" "$dir/label.tspl"
  "$TSPL_TOOL" info "$dir/label.tspl" | grep -v '^ *$'
  "$TSPL_TOOL" png "$dir/label.tspl" "$dir/label.png" 1
  echo "lumbrel-app: the label's TSPL $dir/label.tspl, its preview $dir/label.png"
  if command -v chromium >/dev/null &&
     /usr/bin/python3 "$ROOT/printerapp/tests/browser.py" --screenshot "$dir/label-settings.png" \
       "http://localhost:$APP_PORT/labels/labels" >/dev/null 2>&1; then
    echo "lumbrel-app: screenshot of the label settings page: $dir/label-settings.png"
  fi
  app_stop
  rm -rf "$WORK"
)

lumbrel_app_demo || echo "lumbrel-app: demo step failed"
