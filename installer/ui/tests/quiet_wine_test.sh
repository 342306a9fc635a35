#!/usr/bin/env bash
# The unattended mode of the program (x86_64 or i686) under wine, in a private
# prefix of the kind of Windows $WINE_WINDOWS names (scripts/wine-env.sh), with
# a package folder of dummy driver files:
#
#   quiet_wine_test.sh Quorrel.exe engine_probe.exe
#
#   1. /quiet /model:REV-80C /port:LPT1: /default /log:FILE  -> exit 0, the
#      Windows detected as it is (x86 or x64), the driver REV-80C registered
#      for its environment, printer REV-80C (driver REV-80C, port LPT1:) is
#      wine's default printer; the log and the console end with the printer's
#      name
#   2. the same again without /log -> "REV-80C (copy 1)", logged in the temp folder
#   3. an unknown model -> exit 2, no printer added
#   4. /port:usb with no USB printer -> exit 3, no printer added
#   5. /? -> exit 0 with the usage; an unknown switch or a log file that
#      cannot be written -> exit 1; neither touches the last installation's log
# engine_probe.exe spooler-state reads the spooler back.  Exit 77 (skipped)
# when this machine cannot start the program.  Where the spooler refuses the
# printers of 1 and 2 and the probe's spooler check shows it refusing such
# printers to a program of this build (refused_printer.sh), 1 and 2 check
# everything up to the printer and the report of the refusal, 3 to 5 run in
# full, and the test ends as skipped, naming the reason.
set -u
exe=$(readlink -f "$1")
probe=$(readlink -f "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=/dev/null
source "$here/../../../scripts/wine-env.sh"
# shellcheck source=/dev/null
source "$here/../../engine/wine/refused_printer.sh"
wine_require "$exe"
if [ "$(wine_windows)" = win32 ]; then
  arch=x86 environment="Windows NT x86"
else
  arch=x64 environment="Windows x64"
fi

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

# The lines a printer the spooler refused leaves at the end of the log: the
# system's text, the failure text, the installation's failure.  Windows's
# text would name the reason; wine's AddPrinterA overwrites the error of its
# driver look-up (ERROR_UNKNOWN_PRINTER_DRIVER) with ERROR_INVALID_PARAMETER
# while it frees its converted strings, hence "Invalid parameter.".
refused_lines=$(printf '%s\n' "Invalid parameter." "Install printer driver failed !" "Install Failed !")

# ---- 1: REV-80C on LPT1:, default, own log ----
quiet first /quiet /model:REV-80C /port:LPT1: /default '/log:C:\quorrel-first.log'
log=$WINEPREFIX/drive_c/quorrel-first.log
state=$(spooler)
echo "$state"
if grep -qx "You are using Windows [0-9A-Za-z.]* $arch OS\. Please select .*" \
     <(tr -d '\r' <"$log" 2>/dev/null); then
  pass "the log names the Windows detected: $arch"
else
  fail "the log does not name an $arch Windows: $(tr -d '\r' <"$log" 2>/dev/null | head -n 3)"
fi
if grep -qxF "$(printf 'DRIVER\tREV-80C\t%s' "$environment")" <<<"$state"; then
  pass "driver REV-80C registered for $environment"
else
  fail "no driver REV-80C registered for $environment"
fi
refused=""
if [ "$rc" -eq 5 ] && refused=$(refused_printer_step "$work/engine_probe.exe" "$work"); then
  echo "the spooler refuses the printer here: $refused"
  if [ "$(tr -d '\r' <"$log" 2>/dev/null | tail -n 3 | sed 's/ *$//')" = "$refused_lines" ]; then
    pass "the log ends with the spooler's refusal and the failure"
  else
    fail "log: $(tr -d '\r' <"$log" 2>/dev/null | tail -n 3)"
  fi
  if grep -q '^PRINTER' <<<"$state"; then fail "a printer was added: $state"; else pass "no printer added"; fi
else
  expect_rc first 0
  if grep -qxF "$(printf 'PRINTER\tREV-80C\tREV-80C\tLPT1:')" <<<"$state"; then
    pass "printer REV-80C with driver REV-80C on LPT1:"
  else
    fail "no printer REV-80C with driver REV-80C on LPT1:"
  fi
  if grep -qxF "$(printf 'DEFAULT\tREV-80C')" <<<"$state"; then pass "REV-80C is the default printer"
  else fail "REV-80C is not the default printer"; fi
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
fi

# ---- 2: a second printer of the model, logged in the temp folder ----
quiet second /quiet /model:rev-80c /port:LPT1:
state=$(spooler)
templog=$(find "$WINEPREFIX/drive_c/users" -name Quorrel.log 2>/dev/null | head -n 1)
if [ -n "$refused" ]; then
  expect_rc second 5
  if [ -n "$templog" ] && [ "$(tr -d '\r' <"$templog" | tail -n 3 | sed 's/ *$//')" = "$refused_lines" ]; then
    pass "without /log the log is ${templog#"$WINEPREFIX/"}"
  else
    fail "no log in the temp folder ending with the refusal (${templog:-none})"
  fi
  if grep -q '^PRINTER' <<<"$state"; then fail "a printer was added: $state"; else pass "no printer added"; fi
else
  expect_rc second 0
  if grep -qxF "$(printf 'PRINTER\tREV-80C (copy 1)\tREV-80C\tLPT1:')" <<<"$state"; then
    pass "second printer REV-80C (copy 1)"
  else
    fail "no printer REV-80C (copy 1): $state"
  fi
  grep -qxF "$(printf 'DEFAULT\tREV-80C')" <<<"$state" && pass "the default printer stays REV-80C" \
    || fail "the default printer changed"
  if [ -n "$templog" ] && [ "$(tr -d '\r' <"$templog" | tail -n 1)" = "Printer created: REV-80C (copy 1)" ]; then
    pass "without /log the log is ${templog#"$WINEPREFIX/"}"
  else
    fail "no log in the temp folder ending with the printer (${templog:-none})"
  fi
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
before_usage=$(cat "${templog:-/dev/null}" 2>/dev/null)
quiet usage '/?'
expect_rc usage 0
grep -q '^Usage: Quorrel.exe /quiet /model:NAME' "$work/usage.out" && pass "usage shown" || fail "no usage"
quiet bad /quiet /model:REV-80C /silent
expect_rc bad 1
if [ -n "$templog" ] && [ -n "$before_usage" ] && [ "$(cat "$templog")" = "$before_usage" ]; then
  pass "/? and a bad switch leave the last installation's log alone"
else
  fail "the log of the last installation was changed: $(tr -d '\r' <"${templog:-/dev/null}" | tail -n 3)"
fi
quiet nolog /quiet /model:REV-80C /port:LPT1: '/log:C:\no such folder\q.log'
expect_rc nolog 1
[ "$(printer_count)" -eq "$count" ] && pass "nothing installed without a log" \
  || fail "a printer was added although the log could not be written"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
if [ -n "$refused" ]; then
  echo "SKIP: the printers of 1 and 2: $refused (all else passed)"
  exit 77
fi
echo "all passed"
