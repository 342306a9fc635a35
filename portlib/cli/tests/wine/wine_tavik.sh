#!/usr/bin/env bash
# Runs a Windows build of the tavik command (x86_64 or i686, with its
# Tavik.dll) under wine in a private prefix, against network printers on loopback
# sockets (net_printer.c, a native program), and judges its exit statuses,
# its output and the bytes the printers received.
#   wine_tavik.sh tavik.exe Tavik.dll [net_printer]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/wine/wine_test_lib.sh"
wine_test_setup tavik "$1" "$2"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
printer_program=${3:-}
if [ -z "$printer_program" ] || [ ! -x "$printer_program" ]; then
  printer_program=$work/net_printer
  cc -O1 -o "$printer_program" "$here/net_printer.c" || { echo "cannot build the printer"; exit 1; }
fi

failures=0
check() {   # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failures=$((failures + 1)); fi
}

# net_printer_start NAME [-a QUERY=REPLY]...: a printer recording into
# $work/NAME.record; its port is in $port when the call returns.
net_printer_start() {
  local name=$1
  shift
  rm -f "$work/$name.port"
  "$printer_program" "$@" "$work/$name.port" "$work/$name.record" >>"$work/printer.log" 2>&1 </dev/null &
  wine_test_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/$name.port" ] && { port=$(cat "$work/$name.port"); return 0; }
    sleep 0.1
  done
  echo "the printer did not start"
  exit 1
}

# tavik ARG...: runs tavik.exe; its exit status in $rc, its output (without
# carriage returns) in $work/out.txt and $work/err.txt.
tavik() {
  ( cd "$work" && timeout 60 "$WINE" "$work/tavik.exe" "$@" >"$work/out.raw" 2>"$work/err.raw" <"$work/input" )
  rc=$?
  tr -d '\r' <"$work/out.raw" >"$work/out.txt"
  tr -d '\r' <"$work/err.raw" >"$work/err.txt"
}
: >"$work/input"

# The record holds exactly the file, once the printer has taken everything.
record_is() {
  for _ in $(seq 50); do
    cmp -s "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}
# record_holds NAME FORMAT: the record of printer NAME holds exactly the
# bytes printf makes of FORMAT.
record_holds() {
  printf "$2" >"$work/expected"
  record_is "$work/expected" "$work/$1.record"
}
out_has() { grep -qxF "$1" "$work/out.txt"; }
err_is() { [ "$(cat "$work/err.txt")" = "$1" ]; }

wine_start

# send: a job of every byte value, longer than one write piece, from a file
# and from standard input.
head -c 150000 /dev/urandom >"$work/job.bin"
net_printer_start job
tavik send "tcp:127.0.0.1:$port" job.bin
check "send FILE exits 0" [ "$rc" -eq 0 ]
check "send FILE reports the bytes" out_has "tcp:127.0.0.1:$port: sent 150000 bytes"
check "the printer received the file" record_is "$work/job.bin" "$work/job.record"

net_printer_start piped
printf '\033@receipt\n' >"$work/input"
tavik send "tcp:127.0.0.1:$port" -
: >"$work/input"
check "send - exits 0" [ "$rc" -eq 0 ]
check "the printer received standard input" record_holds piped '\033@receipt\n'

net_printer_start commands
tavik hex "tcp:127.0.0.1:$port" "1B 40 0A"
check "hex exits 0" [ "$rc" -eq 0 ]
tavik cut "tcp:127.0.0.1:$port" --partial
check "cut exits 0" [ "$rc" -eq 0 ]
check "hex and cut put their bytes on the wire" record_holds commands '\033@\n\035V\001'

# status_of NAME [-a QUERY=REPLY]... [-- OPTION...]: starts printer NAME
# with those answers and runs `tavik status` on it with the options.
status_of() {
  local name=$1 answers=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do answers+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  net_printer_start "$name" "${answers[@]}"
  tavik status "tcp:127.0.0.1:$port" "$@"
}

# status: an ESC/POS printer that is ready, one whose paper is out, a TSPL
# printer out of paper, and one that never answers.
status_of ready -a 100401=12 -a 100402=12 -a 100403=12 -a 100404=12
check "status of a ready printer exits 0" [ "$rc" -eq 0 ]
check "status shows the answers" out_has "answer: 12 12 12 12"
check "status says ready" out_has "status: ready"
check "status sent DLE EOT 1 to 4" record_holds ready '\020\004\001\020\004\002\020\004\003\020\004\004'

status_of paperout -a 100401=1A -a 100402=32 -a 100403=12 -a 100404=72
check "status of a printer without paper exits 4" [ "$rc" -eq 4 ]
check "status says offline" out_has "printer: offline"
check "status says paper out" out_has "paper out: yes"
check "status says not ready" out_has "status: not ready"

status_of tspl -a 1B213F=04 -- --tspl
check "TSPL status of a printer without paper exits 4" [ "$rc" -eq 4 ]
check "TSPL status says out of paper" out_has "out of paper: yes"

status_of silent -- --timeout 500
check "status of a silent printer exits 5" [ "$rc" -eq 5 ]
check "status of a silent printer names port and result" \
  err_is "tavik: tcp:127.0.0.1:$port: no answer within 500 ms (ReadFromNetPort -1)"

# A port where nothing listens: the silent printer's, once it is gone.
pty_printers_stop_now
tavik send "tcp:127.0.0.1:$port" job.bin
check "send to a closed port exits 2" [ "$rc" -eq 2 ]
check "send to a closed port names port and result" \
  err_is "tavik: tcp:127.0.0.1:$port: could not be opened (Netportwrite -2)"

tavik list
check "list exits 0" [ "$rc" -eq 0 ]

tavik --help
check "help exits 0" [ "$rc" -eq 0 ]
check "help documents exit status 5" out_has "  5  no answer within the time-out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  sed -n 1,20p "$work/printer.log"
  exit 1
fi
echo "ALL OK"
