#!/usr/bin/env bash
# Runs wine_usb.exe against the x86_64 Tavik.dll under wine64, in a private
# prefix.  The printer that the program registers is a pseudo-terminal: the
# device path it will have is linked to the pty's slave in the prefix's
# dosdevices, and a small helper on the master side plays the printer.
#   wine_usb.sh wine_usb.exe Tavik.dll
set -u
exe=$1 dll=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-usb.XXXXXX")
printer_pid=
cleanup() {
  wine_stop
  if [ -n "$printer_pid" ]; then
    touch "$work/printer-stop"
    kill "$printer_pid" 2>/dev/null
    wait "$printer_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

wine_prefix_create "$work/prefix"
cp "$exe" "$work/wine_usb.exe"
cp "$dll" "$work/Tavik.dll"

# The printer: opens a pty, links the device path to its slave, answers
# "pong" to every "ping" and keeps everything else it receives.
link="$WINEPREFIX/dosdevices/usb#vid_0483&pid_5740#tavik0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"
perl - "$link" "$work" <<'PERL' >"$work/printer.log" 2>&1 &
use strict;
use warnings;
use Fcntl;
use POSIX ();
my ($link, $work) = @ARGV;
sysopen(my $master, "/dev/ptmx", O_RDWR | O_NOCTTY) or die "ptmx: $!";
my $unlock = pack("i", 0);
ioctl($master, 0x40045431, $unlock) or die "unlockpt: $!";          # TIOCSPTLCK
my $number = pack("i", 0);
ioctl($master, 0x80045430, $number) or die "ptsname: $!";           # TIOCGPTN
my $slave = "/dev/pts/" . unpack("i", $number);
sysopen(my $keep, $slave, O_RDWR | O_NOCTTY) or die "$slave: $!";   # held: no hang-up between opens
system("stty", "-F", $slave, "raw", "-echo") == 0 or die "stty failed";
symlink($slave, $link) or die "symlink: $!";
open(my $ready, ">", "$work/printer-ready") or die; close($ready);
open(my $out, ">", "$work/received.bin") or die; binmode($out);
my $pending = "";
my $deadline = time + 240;
while (!-e "$work/printer-stop" && time < $deadline) {
    my $bits = "";
    vec($bits, fileno($master), 1) = 1;
    next unless select(my $r = $bits, undef, undef, 0.1) > 0;
    my $n = sysread($master, my $chunk, 65536);
    last unless defined $n && $n > 0;
    print $out $chunk;
    $pending .= $chunk;
    while ((my $at = index($pending, "ping")) >= 0) {
        syswrite($master, "pong");
        $pending = substr($pending, $at + 4);
    }
    $pending = substr($pending, -3) if length($pending) > 3;
}
close($out);
PERL
printer_pid=$!
for _ in $(seq 100); do [ -e "$work/printer-ready" ] && break; sleep 0.1; done
if [ ! -e "$work/printer-ready" ]; then
  echo "the pty printer did not start"; cat "$work/printer.log"; exit 1
fi

wine_start
( cd "$work" && timeout 120 "$WINE64" "$work/wine_usb.exe" "$work/Tavik.dll" \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null )
rc=$?
tr -d '\r' <"$work/out.txt" >"$work/out.log"
cat "$work/out.log"

# Let the printer take the last bytes, then stop it.
sleep 0.5
touch "$work/printer-stop"
wait "$printer_pid"
printer_pid=

status=0
if [ "$rc" -ne 0 ] || ! grep -q '^ALL OK$' "$work/out.log"; then
  echo "wine_usb failed (exit status $rc)"
  sed -n 1,40p "$work/err.txt"
  status=1
fi
# What the printer received: two pings, then the one-call write's 70000 bytes.
expected="$work/expected.bin"
{ printf 'pingping'; perl -e 'print join("", map { chr(97 + $_ % 26) } 0 .. 69999)'; } >"$expected"
if ! cmp -s "$expected" "$work/received.bin"; then
  echo "the printer received $(stat -c %s "$work/received.bin") bytes, not the $(stat -c %s "$expected") expected"
  status=1
else
  echo "ok the printer received ping, ping and the 70000 bytes"
fi
exit $status
