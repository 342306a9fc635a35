# Demo part of Lumbrel, the CUPS label filter (sourced by scripts/demo with
# $ROOT and $out set, after the native build).  Draws a sample label as grey
# CUPS raster, runs the filter on it as CUPS would with a few job options,
# shows the TSPL commands and the bitmap size, and draws what the printer
# would print as a PNG.

lumbrel_demo() {
  local bin=${LUMBREL_DEMO_BUILD:-$ROOT/build/native}/cupsfilter
  local dir="$out/lumbrel"
  local options="Darkness=10 PrintSpeed=30 MediaTracking=1"
  mkdir -p "$dir"

  echo "== Lumbrel: sample label raster (60 x 40 mm at 203 dpi, 2 copies)"
  "$bin/lumbrel-sample-raster" "$dir/sample.ras" --copies 2 || return 1

  echo "== Lumbrel: lumbrel 1 demo 'sample label' 1 '$options' sample.ras"
  # Without a queue's PPD the built-in label settings apply; the options
  # change the density and the speed.
  env -u PPD "$bin/lumbrel" 1 demo "sample label" 1 "$options" "$dir/sample.ras" \
    >"$dir/sample.tspl" 2>"$dir/filter-stderr.txt" || return 1
  sed 's/^/   stderr: /' "$dir/filter-stderr.txt"

  echo "== Lumbrel: the TSPL job it wrote ($(stat -c %s "$dir/sample.tspl") bytes)"
  "$bin/tspl-tool" info "$dir/sample.tspl" || return 1

  "$bin/tspl-tool" png "$dir/sample.tspl" "$dir/label.png" 1 || return 1
  echo "Lumbrel: preview of the printed label: $dir/label.png"
  if [ -s /var/log/cups/mz730_TSCs.log ]; then
    echo "Lumbrel: the filter's diagnostic log of this job: /var/log/cups/mz730_TSCs.log"
  fi
}

lumbrel_demo || echo "Lumbrel: demo step failed"
