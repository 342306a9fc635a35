# Demo part of Quorrel, the driver installer (sourced by scripts/demo with
# $ROOT and $out set).  Builds the x86_64 program, runs it under wine64 in a
# virtual X display from a package folder of dummy driver files, saves a
# screenshot of the installation dialog and closes the dialog.

quorrel_demo() {
  local build=${QUORREL_DEMO_BUILD:-$ROOT/build/win64}
  local shot="$out/quorrel-dialog.png"
  local work title="Install Configuration"

  echo "== Quorrel: building the x86_64 program"
  cmake --preset win64 -S "$ROOT" -B "$build" >"$out/quorrel-build.log" 2>&1 &&
    cmake --build "$build" -j 2 --target Quorrel quorrel_gui_probe >>"$out/quorrel-build.log" 2>&1 ||
    { echo "Quorrel: build failed, see $out/quorrel-build.log"; return 1; }

  # shellcheck source=/dev/null
  source "$ROOT/scripts/wine-env.sh"
  GUI_PROBE="$build/installer/ui/quorrel_gui_probe.exe"
  # shellcheck source=/dev/null
  source "$ROOT/installer/ui/tests/wine_gui.sh"

  work=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-demo.XXXXXX")
  echo "== Quorrel: starting it under wine64 in a virtual display"
  if ! gui_session_start "$work" "$out/quorrel-logs"; then
    gui_session_stop
    rm -rf "$work"
    echo "Quorrel: no virtual display or wine prefix"
    return 1
  fi
  gui_make_package "$work/package"
  gui_start_app "$build/installer/ui/Quorrel.exe" "$work/package" en_US.UTF-8

  local status=0
  if gui_probe wait "$title" 60000 >/dev/null; then
    sleep 1  # let the USB port label tick once
    if gui_screenshot "$title" "$shot"; then
      echo "Quorrel: screenshot of the installation dialog: $shot"
    else
      echo "Quorrel: the screenshot failed"
      status=1
    fi
    gui_probe click "$title" 1020 || true  # Cancel
    if gui_wait_exit 20; then
      echo "Quorrel: the dialog was closed with Cancel; the program ended"
    else
      echo "Quorrel: the program did not end"
      status=1
    fi
  else
    echo "Quorrel: the installation dialog did not appear"
    status=1
  fi
  gui_session_stop
  rm -rf "$work"
  return $status
}

quorrel_demo || echo "Quorrel demo part failed"
