# For the wine tests of the program: whether the printer step of an
# installation can be shown in this prefix.  Source it after
# scripts/wine-env.sh; it starts nothing by itself.
#
#   refused_printer_step engine_probe.exe DIR
#       runs the probe's spooler check in DIR (see engine_probe.cpp): when the
#       spooler refuses the probe, a program of the same build, a printer on a
#       driver it registered (wine 8.0 does so to a 32-bit program on a 64-bit
#       Windows), prints why, a named reason, and returns 0; else returns 1:
#       the printer step is to be judged.
refused_printer_step() {
  local probe=$1 dir=$2 why
  ( cd "$dir" && QUORREL_PROBE_WINDOWS=$(wine_windows) timeout 60 "$(wine_loader "$probe")" "$probe" \
      refused-printer-step >"$dir/refused-printer.raw" 2>/dev/null </dev/null ) || return 1
  why=$(tr -d '\r' <"$dir/refused-printer.raw" | sed -n 's/^REFUSED //p')
  [ -n "$why" ] || return 1
  echo "$why"
}
