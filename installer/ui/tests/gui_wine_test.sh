#!/usr/bin/env bash
# GUI test of the program (x86_64 or i686) under wine in a virtual X display.
#
#   gui_wine_test.sh Quorrel.exe gui_probe.exe engine_probe.exe OUTDIR
#
# Starts its own Xvfb (on a free display number) and its own wineserver in a
# private prefix of the kind of Windows $WINE_WINDOWS names
# (scripts/wine-env.sh), and stops both by themselves at the end.  The
# system label names that kind (x86 or x64).  Two runs:
#   1. English user interface: English captions; Check USB Port reports no
#      printer and comes back after 2 s; Other + Install on a package folder
#      of dummy driver files registers the driver for the Windows's
#      environment and runs to the success question; Yes opens the printer's
#      properties and the program ends.
#   2. Chinese user interface (0x0804): Chinese captions; Install on a package
#      folder without UNIDRV.HLP ends in the copy-failure message.
# Where the spooler refuses the printer of run 1 and the probe's spooler
# check shows it refusing such printers to a program of this build
# (refused_printer.sh), run 1 checks the refusal's messages and that the
# program ends, run 2 runs in full, and the test ends as skipped, naming the
# reason.  Screenshots and dumps are left in OUTDIR/win32 or OUTDIR/win64.
# Exit 77 (skipped) when Xvfb is missing or this machine cannot start the
# program.
set -u
exe=$(readlink -f "$1")
probe=$(readlink -f "$2")
engine_probe=$(readlink -f "$3")
out=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
# shellcheck source=/dev/null
source "$root/scripts/wine-env.sh"
# shellcheck source=/dev/null
source "$root/installer/engine/wine/refused_printer.sh"

wine_require "$exe"
if [ "$(wine_windows)" = win32 ]; then
  arch=x86 environment="Windows NT x86"
else
  arch=x64 environment="Windows x64"
fi
out=$out/$(wine_windows)
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }

rm -rf "$out"
mkdir -p "$out"
out=$(readlink -f "$out")
work=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-gui.XXXXXX")
failures=0
refused=""
GUI_PROBE=$probe
# shellcheck source=/dev/null
source "$here/wine_gui.sh"

cleanup() {
  gui_session_stop
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

gui_session_start "$work" "$out" || { echo "FAIL: no display or wine prefix"; exit 1; }

# Value of control ID in a dump file.
control_text() { awk -F'\t' -v id="$2" '$1 == id { print $2; exit }' "$1"; }
control_flags() { awk -F'\t' -v id="$2" '$1 == id { print $3; exit }' "$1"; }

expect_text() {  # DUMP ID EXPECTED
  local got
  got=$(control_text "$1" "$2")
  if [ "$got" = "$3" ]; then pass "$2 reads '$3'"; else fail "$2 reads '$got', expected '$3'"; fi
}


# ================= run 1: English =================
gui_make_package "$work/pkg-en"
gui_start_app "$exe" "$work/pkg-en" en_US.UTF-8
title="Install Configuration"
if gui_probe wait "$title" 30000 >/dev/null; then
  pass "the installation dialog opened with the English caption"
  sleep 1  # the label timer has ticked
  gui_probe dump "$title" "$out/dialog-en.txt"
  expect_text "$out/dialog-en.txt" 1022 "Select Windows OS"
  expect_text "$out/dialog-en.txt" 1024 "Select Printer Series"
  expect_text "$out/dialog-en.txt" 1019 "Install Now"
  expect_text "$out/dialog-en.txt" 1020 "Cancel"
  expect_text "$out/dialog-en.txt" 1027 "Check USB Port"
  expect_text "$out/dialog-en.txt" 1030 '*Remarks: "C" means item with cutter'
  expect_text "$out/dialog-en.txt" 1035 "Other"
  expect_text "$out/dialog-en.txt" 1002 "Windows 10"
  expect_text "$out/dialog-en.txt" 1039 "USB00X"
  expect_text "$out/dialog-en.txt" 1008 "You are using Windows 10 $arch OS.\\nPlease select Windows 10 to install."
  case $(control_flags "$out/dialog-en.txt" 1014) in *v*c*) pass "REV-80C shown and chosen";; *) fail "REV-80C not shown and chosen";; esac
  case $(control_flags "$out/dialog-en.txt" 1015) in *v*) fail "DUV-90 is visible";; *) pass "DUV-90 hidden";; esac
  gui_screenshot "$title" "$out/dialog-en.png" && pass "screenshot dialog-en.png"

  # Five double clicks on the OS text bring up the hidden message.
  if command -v xdotool >/dev/null; then
    read -r cx cy <<<"$(gui_probe centre "$title" 1008 | tr -d '\r')"
    for _ in 1 2 3 4 5; do
      xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 60 1
      sleep 0.7
    done
    if gui_probe msgbox 10000 "$out/hidden-en.txt" ok &&
       [ "$(cat "$out/hidden-en.txt")" = "Thank you for setting us up. Happy printing, friend!" ]; then
      pass "five double clicks on the OS text show the hidden message"
    else
      fail "hidden message: '$(cat "$out/hidden-en.txt" 2>/dev/null)'"
    fi
  fi

  # Check USB Port: wine has no USB printers; the button comes back after 2 s.
  gui_probe click "$title" 1027
  if gui_probe msgbox 20000 "$out/report-en.txt" ok &&
     [ "$(head -n 1 "$out/report-en.txt")" = "Have not found a USB printer device !" ]; then
    pass "Check USB Port reports that no USB printer was found"
  else
    fail "Check USB Port report: $(cat "$out/report-en.txt" 2>/dev/null)"
  fi
  sleep 2.5
  gui_probe dump "$title" "$out/dialog-en-after-check.txt"
  case $(control_flags "$out/dialog-en-after-check.txt" 1027) in
    *e*) pass "Check USB Port enabled again after its 2-second timer" ;;
    *) fail "Check USB Port still disabled" ;;
  esac

  gui_probe click "$title" 1035
  sleep 0.5
  gui_probe click "$title" 1019
  # The success question is answered Yes; a box of a refused printer OK.
  gui_probe msgbox 30000 "$out/first-en.txt" yes || fail "no message after Install"
  got=$(cat "$out/first-en.txt" 2>/dev/null)
  cat "$out/first-en.txt" >>"$out/messages-en.txt" 2>/dev/null
  if (cd "$work" && wine_run "$engine_probe" spooler-state >"$work/spooler.raw" 2>/dev/null) &&
     grep -qxF "$(printf 'DRIVER\tREV-80C\t%s' "$environment")" <(tr -d '\r' <"$work/spooler.raw"); then
    pass "driver REV-80C registered for $environment"
  else
    fail "no driver REV-80C registered for $environment"
  fi
  if [ "$got" != 'Succeed !\nDo you want to configure printer now?' ] &&
     refused=$(refused_printer_step "$engine_probe" "$work"); then
    echo "the spooler refuses the printer here: $refused"
    # The dialog reports a printer the spooler refused as ever: the system's
    # text, the failure text, then the installation's failure, and ends.
    # Windows's text would name the reason; wine's AddPrinterA overwrites the
    # error of its driver look-up (ERROR_UNKNOWN_PRINTER_DRIVER) with
    # ERROR_INVALID_PARAMETER while it frees its converted strings, hence
    # "Invalid parameter.".
    gui_probe msgbox 10000 "$out/messages-en.txt" ok
    gui_probe msgbox 10000 "$out/messages-en.txt" ok
    if [ "$(cat "$out/messages-en.txt")" = "$(printf '%s\n' 'Invalid parameter.\r\n' \
           'Install printer driver failed !' 'Install Failed ! ')" ]; then
      pass "Install on Other reported the refused printer"
    else
      fail "messages were: $(tr '\n' '|' <"$out/messages-en.txt")"
    fi
    if gui_wait_exit 20; then pass "the program ended"; else fail "the program is still running"; fi
  else
    if [ "$got" = 'Succeed !\nDo you want to configure printer now?' ]; then
      pass "Install on Other ran to the success question"
    else
      fail "first message was '$got'"
    fi
    # Yes: the main dialog starts the printer's properties and ends the
    # program five seconds later.  Wine has no properties window to find, so
    # the search gives up with its time-out message first.
    gui_probe msgbox 15000 "$out/messages-en.txt" ok || true
    got=$(sed -n 2p "$out/messages-en.txt")
    case $got in
      "" | "Time Out !") pass "properties follow-up: '${got:-no message}'" ;;
      *) fail "unexpected message after Yes: '$got'" ;;
    esac
    if gui_wait_exit 20; then pass "the program ended after the properties"; else fail "the program is still running"; fi
  fi
else
  fail "the installation dialog did not open (English)"
fi
if [ -n "$gui_app_pid" ]; then kill "$gui_app_pid" 2>/dev/null; wait "$gui_app_pid" 2>/dev/null; gui_app_pid=""; fi

# ================= run 2: Chinese (0x0804) =================
gui_make_package "$work/pkg-zh" UNIDRV.HLP
gui_start_app "$exe" "$work/pkg-zh" zh_CN.UTF-8
title="安装配置"
if gui_probe wait "$title" 30000 >/dev/null; then
  pass "the installation dialog opened with the Chinese caption"
  sleep 1
  gui_probe dump "$title" "$out/dialog-zh.txt"
  expect_text "$out/dialog-zh.txt" 1022 "选择您的操作系统"
  expect_text "$out/dialog-zh.txt" 1019 "开始安装"
  expect_text "$out/dialog-zh.txt" 1020 "退出"
  expect_text "$out/dialog-zh.txt" 1030 "*说明：后缀字母“C”表示带切刀机型"
  expect_text "$out/dialog-zh.txt" 1035 "其它"
  expect_text "$out/dialog-zh.txt" 1008 "您正使用的是Windows 10 $arch系统。\\n推荐选择Windows 10进行安装。"
  gui_screenshot "$title" "$out/dialog-zh.png" && pass "screenshot dialog-zh.png"

  gui_probe click "$title" 1019
  gui_probe msgbox 30000 "$out/messages-zh.txt" ok
  gui_probe msgbox 10000 "$out/messages-zh.txt" ok
  if [ "$(cat "$out/messages-zh.txt" 2>/dev/null)" = "$(printf '安装过程发生错误！\n安装失败！')" ]; then
    pass "Install without UNIDRV.HLP ended in the copy-failure message"
  else
    fail "messages were: $(tr '\n' '|' <"$out/messages-zh.txt" 2>/dev/null)"
  fi
  if gui_wait_exit 20; then pass "the program ended"; else fail "the program is still running"; fi
else
  fail "the installation dialog did not open (Chinese)"
fi

echo "screenshots and dumps in $out"
if [ "$failures" -eq 0 ] && [ -n "$refused" ]; then
  echo "SKIP: the printer of run 1: $refused (all else passed)"
  exit 77
fi
if [ "$failures" -eq 0 ]; then echo "gui test: all checks passed"; exit 0; fi
echo "gui test: $failures checks FAILED"
exit 1
