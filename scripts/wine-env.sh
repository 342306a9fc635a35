# Helpers for tests that run the x86_64 Windows builds under wine64.
# Source it from a test script; it starts nothing by itself.
#
#   wine_prefix_create DIR   make a private WINEPREFIX in DIR (a copy of a
#                            template prefix made once per machine, under a lock)
#   wine_start               start a persistent wineserver for $WINEPREFIX
#   wine_stop                stop that wineserver (only the one of $WINEPREFIX)
#   wine_run EXE ARGS...     run a program; its output goes to files, never a pipe
#
# Output of programs must go to files: the first wine process starts services
# that inherit its standard output and keep a pipe open until the server exits.

WINE64=${WINE64:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

wine_template_dir() {
  echo "${WINE_TEMPLATE_DIR:-${TMPDIR:-/tmp}/thermal-wine-template-$(id -u)}"
}

wine_prefix_create() {
  local dir=$1 tpl
  tpl=$(wine_template_dir)
  mkdir -p "$(dirname "$tpl")"
  (
    flock 9
    if [ ! -f "$tpl/.ready" ]; then
      rm -rf "$tpl"
      mkdir -p "$tpl"
      WINEPREFIX="$tpl" "$WINE64" wineboot -i >"$tpl.log" 2>&1 </dev/null
      WINEPREFIX="$tpl" "$WINESERVER" -w
      touch "$tpl/.ready"
    fi
  ) 9>"$tpl.lock"
  mkdir -p "$dir"
  cp -a "$tpl/." "$dir/"
  rm -f "$dir/.ready"
  export WINEPREFIX="$dir"
}

wine_start() {
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k >/dev/null 2>&1 </dev/null
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -w >/dev/null 2>&1 </dev/null
  return 0
}

wine_run() {
  "$WINE64" "$@" </dev/null
}
