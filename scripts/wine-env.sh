# Helpers for tests that run the Windows builds under wine: the x86_64 build
# under wine64, the i686 build under 32-bit wine.  Source it from a test
# script; it starts nothing by itself.
#
# The kind of Windows a test runs on is $WINE_WINDOWS (the tests' CMake sets
# it for each variant of a test):
#   win64   a 64-bit Windows (the default): a prefix made by 32-bit wine
#           where this machine starts it, so that it has its 32-bit half (an
#           i686 program then runs as on 64-bit Windows, under WoW64), else
#           by wine64 alone
#   win32   a 32-bit Windows: a WINEARCH=win32 prefix made by 32-bit wine;
#           every program in it, wine's own tools too, runs under 32-bit wine
#
#   wine_windows             prints the kind of Windows: win32 or win64
#   wine_loader EXE          prints the loader that starts EXE: $WINE32 for an
#                            i686 program or on a 32-bit Windows, else $WINE64
#   wine_require EXE         sets WINE to EXE's loader; when this machine
#                            cannot start EXE at all, says SKIP with the reason
#                            and exits 77 (the tests' skip status)
#   wine_prefix_create DIR   make a private WINEPREFIX in DIR of the kind of
#                            Windows asked for (a copy of that kind's template
#                            prefix, made once per machine under a lock)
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

wine_windows() {
  case ${WINE_WINDOWS:-win64} in
    win32) echo win32 ;;
    *) echo win64 ;;
  esac
}

wine_loader() {
  if [ "$(wine_windows)" = win32 ] || { [ -f "$1" ] && wine_is_pe32 "$1"; }; then
    echo "$WINE32"
  else
    echo "$WINE64"
  fi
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
  if [ "$(wine_windows)" = win32 ] && ! wine_is_pe32 "$1"; then
    echo "FAIL: $(basename "$1") is not an i686 program and cannot run on a 32-bit Windows"
    exit 1
  fi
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

# The template prefix of the kind of Windows asked for, each kind with its
# own name: a 32-bit one, a 64-bit one with its 32-bit half (made by the
# 32-bit loader where it runs: a prefix made by wine64 alone cannot load
# 32-bit system DLLs) and a 64-bit one without.
wine_template_kind() {
  if [ "$(wine_windows)" = win32 ]; then
    echo win32
  elif wine32_unavailable >/dev/null; then
    echo win64
  else
    echo wow64
  fi
}

# The templates live in $WINE_TEMPLATE_DIR, else in the temp folder.
wine_template_dir() {
  echo "${WINE_TEMPLATE_DIR:-${TMPDIR:-/tmp}}/thermal-wine-template-$(wine_template_kind)-$(id -u)"
}

wine_prefix_create() {
  local dir=$1 tpl boot=$WINE64 arch=win64 archenv=()
  case $(wine_template_kind) in
    win32) boot=$WINE32 arch=win32 archenv=(WINEARCH=win32) ;;
    wow64) boot=$WINE32 ;;
  esac
  tpl=$(wine_template_dir)
  mkdir -p "$(dirname "$tpl")"
  (
    flock 9
    if [ ! -f "$tpl/.ready" ]; then
      rm -rf "$tpl"
      mkdir -p "$tpl"
      env WINEPREFIX="$tpl" "${archenv[@]}" "$boot" wineboot -i >"$tpl.log" 2>&1 </dev/null
      WINEPREFIX="$tpl" "$WINESERVER" -w
      # The prefix must be of the kind asked for: wine writes its kind into
      # the machine registry.
      if ! grep -qx "#arch=$arch" "$tpl/system.reg" 2>/dev/null; then
        echo "FAIL: the template prefix $tpl is not a $arch prefix (see $tpl.log)"
        exit 1
      fi
      touch "$tpl/.ready"
    fi
  ) 9>"$tpl.lock" || exit 1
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
