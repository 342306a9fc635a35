#!/usr/bin/env bash
# The unattended mode of the program (x86_64 or i686) under wine, in a private prefix
# with a package folder of dummy driver files:
#
#   quiet_wine_test.sh Quorrel.exe engine_probe.exe
#
#   1. /quiet /model:REV-80C /port:LPT1: /default /log:FILE  -> exit 0, printer
#      REV-80C (driver REV-80C, port LPT1:) is wine's default printer; the log
#      and the console end with the printer's name
#   2. the same again without /log -> "REV-80C (copy 1)", logged in the temp folder
#   3. an unknown model -> exit 2, no printer added
#   4. /port:usb with no USB printer -> exit 3, no printer added
#   5. /? -> exit 0 with the usage; an unknown switch or a log file that
#      cannot be written -> exit 1
# engine_probe.exe spooler-state reads the spooler back.  Exit 77 (skipped)
# when this machine cannot start the program.
set -u
exe=$(readlink -f "$1")
probe=$(readlink -f "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=/dev/null
source "$here/../../../scripts/wine-env.sh"
wine_require "$exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-quiet.XXXXXX")
cleanup() {
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

wine_prefix_create "$work/prefix"
# No display: wine's null graphics driver, set before the first wine process.
printf '\n[Software\\\\Wine\\\\Drivers] 1700000000\n"Graphics"="null"\n' >>"$WINEPREFIX/user.reg"
wine_start

pkg=$work/pkg
for folder in "Windows NT x86" "Windows x64"; do
  mkdir -p "$pkg/$folder"
  for f in P58.DLL P58.GPD P58C.GPD P80.DLL P80.GPD P80C.GPD P76.DLL P76.GPD P76C.GPD \
           P90.DLL P90.GPD UNIDRV.DLL UNIDRVUI.DLL UNIDRV.HLP TTFSUB.GPD STDNAMES.GPD; do
    echo "dummy $f" >"$pkg/$folder/$f"
  done
done
cp "$exe" "$work/Quorrel.exe"
cp "$probe" "$work/engine_probe.exe"

# quiet NAME ARGS...: runs the program in the package folder; its console
# output goes to $work/NAME.out, its exit status to $rc.
quiet() {
  local name=$1
  shift
  ( cd "$pkg" && LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 timeout 120 "$WINE" "$work/Quorrel.exe" "$@" \
      >"$work/$name.raw" 2>"$work/$name.err" </dev/null )
  rc=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
}

spooler() {
  ( cd "$work" && timeout 60 "$WINE" "$work/engine_probe.exe" spooler-state \
      >"$work/spooler.raw" 2>/dev/null </dev/null )
  tr -d '\r' <"$work/spooler.raw"
}

printer_count() { spooler | grep -c '^PRINTER' ; }

expect_rc() {  # WHAT EXPECTED
  if [ "$rc" -eq "$2" ]; then pass "$1: exit $rc"; else fail "$1: exit $rc, expected $2"; sed -n 1,20p "$work/$1.out"; fi
}

# ---- 1: REV-80C on LPT1:, default, own log ----
quiet first /quiet /model:REV-80C /port:LPT1: /default '/log:C:\quorrel-first.log'
expect_rc first 0
state=$(spooler)
echo "$state"
if grep -qxF "$(printf 'PRINTER\tREV-80C\tREV-80C\tLPT1:')" <<<"$state"; then
  pass "printer REV-80C with driver REV-80C on LPT1:"
else
  fail "no printer REV-80C with driver REV-80C on LPT1:"
fi
if grep -qxF "$(printf 'DEFAULT\tREV-80C')" <<<"$state"; then pass "REV-80C is the default printer"
else fail "REV-80C is not the default printer"; fi
log=$WINEPREFIX/drive_c/quorrel-first.log
if [ "$(tr -d '\r' <"$log" 2>/dev/null | tail -n 1)" = "Printer created: REV-80C" ]; then
  pass "the log ends with the printer created"
else
  fail "log: $(tr -d '\r' <"$log" 2>/dev/null | tail -n 3)"
fi
if [ "$(tail -n 1 "$work/first.out")" = "Printer created: REV-80C" ]; then
  pass "the console got the lines too"
else
  fail "console: $(tail -n 3 "$work/first.out")"
fi

# ---- 2: a second printer of the model, logged in the temp folder ----
quiet second /quiet /model:rev-80c /port:LPT1:
expect_rc second 0
state=$(spooler)
if grep -qxF "$(printf 'PRINTER\tREV-80C (copy 1)\tREV-80C\tLPT1:')" <<<"$state"; then
  pass "second printer REV-80C (copy 1)"
else
  fail "no printer REV-80C (copy 1): $state"
fi
grep -qxF "$(printf 'DEFAULT\tREV-80C')" <<<"$state" && pass "the default printer stays REV-80C" \
  || fail "the default printer changed"
templog=$(find "$WINEPREFIX/drive_c/users" -name Quorrel.log 2>/dev/null | head -n 1)
if [ -n "$templog" ] && [ "$(tr -d '\r' <"$templog" | tail -n 1)" = "Printer created: REV-80C (copy 1)" ]; then
  pass "without /log the log is ${templog#"$WINEPREFIX/"}"
else
  fail "no log in the temp folder ending with the printer (${templog:-none})"
fi
count=$(printer_count)

# ---- 3: a model not in the package ----
quiet unknown /quiet /model:XYZ-99 /port:LPT1:
expect_rc unknown 2
[ "$(printer_count)" -eq "$count" ] && pass "no printer added for an unknown model" \
  || fail "a printer was added for an unknown model"

# ---- 4: no USB printer ----
quiet nousb /quiet /model:REV-80C /port:usb
expect_rc nousb 3
[ "$(printer_count)" -eq "$count" ] && pass "no printer added without a USB printer" \
  || fail "a printer was added without a USB printer"
grep -qxF "Have not found a USB printer device !" "$work/nousb.out" && pass "says no USB printer was found" \
  || fail "no not-found line: $(cat "$work/nousb.out")"

# ---- 5: usage and a bad switch ----
quiet usage '/?'
expect_rc usage 0
grep -q '^Usage: Quorrel.exe /quiet /model:NAME' "$work/usage.out" && pass "usage shown" || fail "no usage"
quiet bad /quiet /model:REV-80C /silent
expect_rc bad 1
quiet nolog /quiet /model:REV-80C /port:LPT1: '/log:C:\no such folder\q.log'
expect_rc nolog 1
[ "$(printer_count)" -eq "$count" ] && pass "nothing installed without a log" \
  || fail "a printer was added although the log could not be written"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
