# Shared part of the wine test drivers (wine_<name>.sh), for the x86_64 and
# the i686 builds alike.  Source it; it starts nothing by itself.
#
#   wine_test_setup NAME EXE DLL
#       a work folder $work (removed on exit) holding a private wine prefix,
#       the program as $work/NAME.exe and the DLL as $work/Tavik.dll; on exit
#       the trap stops the prefix's wineserver and the printers this script
#       started, and nothing else.  The program's loader is in $WINE; where
#       this machine cannot start the program, the script ends here with a
#       SKIP line and status 77
#   pty_printer_start LINK RECORD [OPTION...]
#       a printer on a pseudo-terminal (pty_printer.c: what it records, what
#       it answers), linked at LINK; ready when the call returns
#   wine_test_run [ARG...]
#       runs the program in $work with the DLL's path and the ARGs, prints its
#       output; 0 when it exited 0 after "ALL OK"
#   pty_printers_stop
#       lets the printers take the last bytes, then stops them
#
# The printer program is $TAVIK_PTY_PRINTER when that is set (the build makes
# it once), else it is compiled into the work folder.
wine_test_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$wine_test_dir/../../../scripts/wine-env.sh"

work=
wine_test_name=
wine_test_pids=()

pty_printers_stop_now() {
  local pid
  for pid in "${wine_test_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  wine_test_pids=()
}

pty_printers_stop() {
  sleep 0.5
  pty_printers_stop_now
}

wine_test_cleanup() {
  [ -n "$work" ] && [ "${WINEPREFIX:-}" = "$work/prefix" ] && wine_stop
  pty_printers_stop_now
  [ -n "$work" ] && rm -rf "$work"
}

wine_test_setup() {
  wine_test_name=$1
  wine_require "$2"
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-${wine_test_name//_/-}.XXXXXX") || exit 1
  trap wine_test_cleanup EXIT
  wine_prefix_create "$work/prefix"
  cp "$2" "$work/$wine_test_name.exe" && cp "$3" "$work/Tavik.dll" || exit 1
}

pty_printer_program() {
  if [ -n "${TAVIK_PTY_PRINTER:-}" ] && [ -x "$TAVIK_PTY_PRINTER" ]; then
    echo "$TAVIK_PTY_PRINTER"
    return 0
  fi
  if [ ! -x "$work/pty_printer" ]; then
    cc -O1 -o "$work/pty_printer" "$wine_test_dir/pty_printer.c" -lutil >&2 || return 1
  fi
  echo "$work/pty_printer"
}

pty_printer_start() {
  local link=$1 record=$2 program
  shift 2
  program=$(pty_printer_program) || { echo "cannot build the printer"; exit 1; }
  "$program" "$@" "$link" "$record" >>"$work/printer.log" 2>&1 </dev/null &
  wine_test_pids+=($!)
  for _ in $(seq 100); do
    [ -L "$link" ] && return 0
    sleep 0.1
  done
  echo "the printer did not start"
  cat "$work/printer.log"
  exit 1
}

wine_test_run() {
  local rc
  wine_start
  ( cd "$work" && timeout 120 "$WINE" "$work/$wine_test_name.exe" "$work/Tavik.dll" "$@" \
      >"$work/out.txt" 2>"$work/err.txt" </dev/null )
  rc=$?
  tr -d '\r' <"$work/out.txt" >"$work/out.log"
  cat "$work/out.log"
  if [ "$rc" -ne 0 ] || ! grep -q '^ALL OK$' "$work/out.log"; then
    echo "$wine_test_name failed (exit status $rc)"
    sed -n 1,40p "$work/err.txt"
    return 1
  fi
  return 0
}
