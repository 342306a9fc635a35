# Helpers for running the installer's dialogs under wine in a virtual X
# display: used by the GUI test and by the demo.  Source it after
# scripts/wine-env.sh; it starts nothing by itself and is safe under set -eu.
#
#   gui_session_start WORKDIR LOGDIR   own Xvfb on a free display, own prefix
#   gui_session_stop                   stops the program, wineserver and Xvfb
#   gui_make_package DIR [SKIPPED]     package folders of dummy driver files
#   gui_start_app EXE DIR LANG         runs the program in DIR; sets gui_app_pid
#   gui_probe ARGS...                  runs the dialog probe (gui_probe.cpp)
#   gui_screenshot TITLE FILE          PNG of the window with that title
#   gui_wait_exit SECONDS              waits for the program to end

gui_xvfb_pid=""
gui_app_pid=""
gui_work=""
gui_log=""
GUI_PROBE=${GUI_PROBE:-}

gui_session_start() {
  gui_work=$1
  gui_log=$2
  mkdir -p "$gui_work" "$gui_log"
  local n display=""
  # Xvfb picks a free display number itself and writes it to the file.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$gui_work/display" >"$gui_log/xvfb.log" 2>&1 &
  gui_xvfb_pid=$!
  for n in $(seq 100); do
    display=$(head -n 1 "$gui_work/display" 2>/dev/null || true)
    if [ -n "$display" ] || ! kill -0 "$gui_xvfb_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$display" ] || ! kill -0 "$gui_xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"

  wine_prefix_create "$gui_work/prefix"
  wine_start
  # wine draws the window frames itself; Chinese text falls back to
  # WenQuanYi; the system is a Windows 10 that reports its version only to
  # programs whose manifest declares it.
  gui_reg_add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
  gui_reg_add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10
  gui_reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei'
  gui_reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v SimSun /t REG_SZ /d 'WenQuanYi Zen Hei'
}

gui_reg_add() {
  wine_run reg add "$@" /f >>"$gui_log/wine.log" 2>&1
}

gui_session_stop() {
  if [ -n "$gui_app_pid" ]; then
    kill "$gui_app_pid" 2>/dev/null || true
    wait "$gui_app_pid" 2>/dev/null || true
    gui_app_pid=""
  fi
  wine_stop
  if [ -n "$gui_xvfb_pid" ]; then
    kill "$gui_xvfb_pid" 2>/dev/null || true
    wait "$gui_xvfb_pid" 2>/dev/null || true
    gui_xvfb_pid=""
  fi
  return 0
}

gui_make_package() {
  local dir=$1 skip=${2:-} folder f
  for folder in "Windows NT x86" "Windows x64"; do
    mkdir -p "$dir/$folder"
    for f in P58.DLL P58.GPD P58C.GPD P80.DLL P80.GPD P80C.GPD P76.DLL P76.GPD \
             P76C.GPD P90.DLL P90.GPD UNIDRV.DLL UNIDRVUI.DLL UNIDRV.HLP TTFSUB.GPD \
             STDNAMES.GPD; do
      if [ "$f" != "$skip" ]; then echo "dummy $f" >"$dir/$folder/$f"; fi
    done
  done
}

gui_start_app() {
  local exe=$1 dir=$2 lang=$3
  (cd "$dir" && exec env LANG="$lang" LC_ALL="$lang" "$(wine_loader "$exe")" "$exe" \
     >"$gui_log/app-$lang.log" 2>&1 </dev/null) &
  gui_app_pid=$!
}

gui_probe() {
  (cd "$gui_work" && wine_run "$GUI_PROBE" "$@" 2>>"$gui_log/probe.log")
}

gui_screenshot() {
  local geometry x y w h
  geometry=$(gui_probe wait "$1" 2000 | tr -d '\r') || return 1
  read -r x y w h <<<"$geometry"
  import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$2" \
    2>>"$gui_log/probe.log"
}

gui_wait_exit() {
  local i
  for i in $(seq $(($1 * 10))); do
    if ! kill -0 "$gui_app_pid" 2>/dev/null; then
      wait "$gui_app_pid" 2>/dev/null || true
      gui_app_pid=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}
