# Helpers for tests that run the Windows builds under wine: the x86_64 build
# under wine64, the i686 build under 32-bit wine (beside it, in the same
# prefix).  Source it from a test script; it starts nothing by itself.
#
#   wine_loader EXE          prints the loader that starts EXE: $WINE32 for an
#                            i686 program, else $WINE64
#   wine_require EXE         sets WINE to EXE's loader; when this machine
#                            cannot start EXE at all, says SKIP with the reason
#                            and exits 77 (the tests' skip status)
#   wine_prefix_create DIR   make a private WINEPREFIX in DIR (a copy of a
#                            template prefix made once per machine, under a lock)
#   wine_start               start a persistent wineserver for $WINEPREFIX
#   wine_stop                stop that wineserver (only the one of $WINEPREFIX)
#   wine_run EXE ARGS...     run a program with its loader; its output goes to
#                            files, never a pipe
#
# Output of programs must go to files: the first wine process starts services
# that inherit its standard output and keep a pipe open until the server exits.

WINE64=${WINE64:-/usr/lib/wine/wine64}
WINE32=${WINE32:-/usr/lib/wine/wine}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# 0 when EXE is a 32-bit PE image: the optional header's magic, at 24 bytes
# past the PE signature whose offset is at 0x3c, is 0x10b (PE32+ has 0x20b).
wine_is_pe32() {
  local pe magic
  pe=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$pe" ] || return 1
  magic=$(od -An -t x2 -j $((pe + 24)) -N 2 "$1" 2>/dev/null | tr -d ' ')
  [ "$magic" = "010b" ]
}

wine_loader() {
  if [ -f "$1" ] && wine_is_pe32 "$1"; then echo "$WINE32"; else echo "$WINE64"; fi
}

# Why this machine cannot start 32-bit programs under wine; nothing when it can.
wine32_unavailable() {
  local err
  if [ ! -x "$WINE32" ]; then
    echo "32-bit wine ($WINE32) is not installed"
    return 0
  fi
  if ! err=$("$WINE32" --version 2>&1 </dev/null); then
    echo "32-bit wine does not start on this machine (${err##*: })"
    return 0
  fi
  return 1
}

wine_require() {
  local why
  WINE=$(wine_loader "$1")
  if [ "$WINE" = "$WINE32" ]; then
    if why=$(wine32_unavailable); then
      echo "SKIP: $(basename "$1") is an i686 program and $why"
      exit 77
    fi
  elif [ ! -x "$WINE64" ]; then
    echo "SKIP: wine64 is not installed"
    exit 77
  fi
}

# The template prefix.  Made by the 32-bit loader where it runs, so that the
# prefix has its 32-bit half (a prefix made by wine64 alone cannot load
# 32-bit system DLLs); such a template has its own name.
wine_template_dir() {
  local kind=""
  wine32_unavailable >/dev/null || kind="wow64-"
  echo "${WINE_TEMPLATE_DIR:-${TMPDIR:-/tmp}/thermal-wine-template-$kind$(id -u)}"
}

wine_prefix_create() {
  local dir=$1 tpl boot=$WINE64
  wine32_unavailable >/dev/null || boot=$WINE32
  tpl=$(wine_template_dir)
  mkdir -p "$(dirname "$tpl")"
  (
    flock 9
    if [ ! -f "$tpl/.ready" ]; then
      rm -rf "$tpl"
      mkdir -p "$tpl"
      WINEPREFIX="$tpl" "$boot" wineboot -i >"$tpl.log" 2>&1 </dev/null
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
  "$(wine_loader "$1")" "$@" </dev/null
}
