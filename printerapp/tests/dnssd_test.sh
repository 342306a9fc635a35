#!/bin/bash
# Found at once: a printer added while the server runs is advertised by
# DNS-SD within 5 s (avahi-browse sees its _ipp._tcp service, with rp, pdl,
# URF and kind as Get-Printer-Attributes says, and no TLS key while TLS is
# off), answers its real printer-id at once (the one the state file
# records), and is withdrawn within 5 s of its deletion.
#
# The device search without avahi-daemon: with no system bus at all, and
# with a bus but no daemon, the web interface's Add Printer page loads (and
# loads again: a search must not leave anything held for the next), the
# server keeps running, and the page offers exactly the devices that
# `lumbrel-app devices` lists, which says that DNS-SD printers were not
# searched; with the daemon, both list a DNS-SD printer published on it.
#
# A real avahi-daemon on a system bus of its own (dbus-daemon), in a private
# network and mount namespace: a tmpfs over /run gives the bus socket and the
# daemon's pid file a place that no other test or service sees.  Skips where
# such a namespace cannot be made or the programs are missing.
for tool in avahi-daemon avahi-browse dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${DNSSD_TEST_NS:-}" ]; then
  if ! unshare -nm true 2>/dev/null; then
    echo "SKIP: cannot make a private network and mount namespace (unshare -nm)"
    exit 77
  fi
  DNSSD_TEST_NS=1 exec unshare -nm bash "$0" "$@"
fi
if ! { mount --make-rprivate / && mount -t tmpfs -o mode=0755 lumbrel-test-run /run &&
       mkdir -p /run/dbus && ip link set lo up && ip link set lo multicast on; } 2>/dev/null; then
  echo "SKIP: cannot set up /run and loopback multicast in the private namespace"
  exit 77
fi

. "$(dirname "$0")/harness.sh"

DAEMON_PIDS=
stop_daemons() { stop_pids $DAEMON_PIDS; }
trap 'app_cleanup; stop_daemons' EXIT
unset DBUS_SYSTEM_BUS_ADDRESS

# add_page WHAT TIMES: loads the Add Printer page TIMES times, as the
# server's own administrator; the server must still run, and the page offer
# the device URIs (in WORK/page.uris) that `lumbrel-app devices` lists (its
# messages in WORK/devices.err).
add_page() {
  local try
  for try in $(seq 1 "$2"); do
    curl -sf -m 30 "http://localhost:$APP_PORT/addprinter" >"$WORK/add.html" ||
      { fail "$1: GET /addprinter (load $try) failed"; return; }
  done
  kill -0 "$APP_PID" 2>/dev/null || { fail "$1: the server ended on the Add Printer page"; return; }
  grep 'select name="device_uri"' "$WORK/add.html" | grep -o 'option value="[^"]*"' |
    sed 's/^option value="//; s/"$//; s/|.*//' | grep -v '^$' | grep -vx socket | sort >"$WORK/page.uris"
  # (It writes its messages to stdout, each after the program's name.)
  timeout 30 "$APP" devices >"$WORK/devices.all" 2>&1 ||
    fail "$1: lumbrel-app devices failed: $(tail -1 "$WORK/devices.all")"
  grep '^lumbrel-app: ' "$WORK/devices.all" >"$WORK/devices.err"
  grep -v '^lumbrel-app: ' "$WORK/devices.all" | grep -v '^Unable to initialize DNS-SD' >"$WORK/devices.out"
  sort "$WORK/devices.out" | cmp -s - "$WORK/page.uris" ||
    fail "$1: the page offers $(tr '\n' ' ' <"$WORK/page.uris"), devices lists $(tr '\n' ' ' <"$WORK/devices.out")"
}

# not_searched WHAT: both said that DNS-SD was left out.
not_searched() {
  grep -q 'DNS-SD network printers are not listed: avahi-daemon cannot be reached' "$WORK/devices.err" ||
    fail "$1: lumbrel-app devices does not say that DNS-SD printers were not listed"
  grep -q 'DNS-SD network printers are not listed' "$WORK/log" ||
    fail "$1: the server's log does not say that DNS-SD printers were not listed"
}

app_start || finish
add_page "no system bus" 1
not_searched "no system bus"
app_stop

cat >"$WORK/dbus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
cat >"$WORK/avahi.conf" <<'EOF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF
dbus-daemon --config-file="$WORK/dbus.conf" --nofork --nopidfile 2>>"$WORK/dbus.log" &
DAEMON_PIDS="$DAEMON_PIDS $!"
for i in $(seq 1 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
[ -S /run/dbus/system_bus_socket ] || { echo "SKIP: the private dbus-daemon did not start"; exit 77; }
: >"$WORK/log"
app_start || finish
add_page "a bus without avahi-daemon" 2
not_searched "a bus without avahi-daemon"
app_stop
avahi-daemon -f "$WORK/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
  >>"$WORK/avahi.log" 2>&1 &
DAEMON_PIDS="$DAEMON_PIDS $!"
for i in $(seq 1 100); do grep -q 'Server startup complete' "$WORK/avahi.log" && break; sleep 0.1; done
grep -q 'Server startup complete' "$WORK/avahi.log" ||
  { echo "SKIP: avahi-daemon did not start: $(tail -3 "$WORK/avahi.log")"; exit 77; }
# A network printer on the daemon, as the DNS-SD device search finds it.
avahi-publish -s ShelfPrinter _pdl-datastream._tcp 9100 "ty=Test Label Printer" >>"$WORK/avahi.log" 2>&1 &
DAEMON_PIDS="$DAEMON_PIDS $!"
for i in $(seq 1 50); do
  avahi-browse -tp _pdl-datastream._tcp 2>/dev/null | grep -q ShelfPrinter && break
  sleep 0.1
done

# browse: the resolved _ipp._tcp services, one a line (avahi-browse -p).
browse() { avahi-browse -rtp _ipp._tcp 2>/dev/null | grep '^='; }

# seen NAME: the resolved line of the printer's service, within 5 s.
seen() {
  local i line
  for i in $(seq 1 25); do
    line=$(browse | awk -F';' -v n="$1" '$4 == n' | head -1)
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.2
  done
  return 1
}

gone() {
  local i
  for i in $(seq 1 25); do
    browse | awk -F';' -v n="$1" '$4 == n' | grep -q . || return 0
    sleep 0.2
  done
  return 1
}

app_start || finish
add_page "avahi-daemon running" 1
grep -qx 'dnssd://ShelfPrinter._pdl-datastream._tcp.local/' "$WORK/page.uris" ||
  fail "the Add Printer page does not offer the DNS-SD printer: $(tr '\n' ' ' <"$WORK/page.uris")"
grep -q 'not listed' "$WORK/devices.err" && fail "lumbrel-app devices left DNS-SD out with avahi-daemon running"
app_add_printer lab "file://$WORK/out" || finish
if line=$(seen lab); then
  # What Get-Printer-Attributes says.
  cat >"$WORK/attrs.test" <<'EOF'
{ OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes document-format-supported,urf-supported,printer-kind
  STATUS successful-ok
  DISPLAY document-format-supported
  DISPLAY urf-supported
  DISPLAY printer-kind }
EOF
  ipptool -T 10 "$(app_uri lab)" "$WORK/attrs.test" >"$WORK/attrs.out" 2>&1
  urf=$(sed -n '3p' "$WORK/attrs.out" | awk '{print $2}')
  kind=$(sed -n '3p' "$WORK/attrs.out" | awk '{print $3}')
  formats=$(sed -n '3p' "$WORK/attrs.out" | awk '{print $1}')
  txt=${line#*;*;*;*;*;*;*;*;*;}
  echo "$txt" >"$WORK/txt"
  grep -q '"rp=ipp/print/lab"' "$WORK/txt" || fail "TXT has no rp=ipp/print/lab: $txt"
  grep -q '"TLS=' "$WORK/txt" && fail "TXT has a TLS key, but the server offers no TLS: $txt"
  grep -q '"URF='"$urf"'"' "$WORK/txt" || fail "TXT URF is not $urf: $txt"
  grep -q '"kind='"$kind"'"' "$WORK/txt" || fail "TXT kind is not $kind: $txt"
  pdl=$(grep -o '"pdl=[^"]*"' "$WORK/txt" | sed 's/^"pdl=//; s/"$//')
  case ",$pdl," in *,image/urf,*) ;; *) fail "TXT pdl has no image/urf: $pdl" ;; esac
  for f in ${pdl//,/ }; do
    case ",$formats," in *,"$f",*) ;; *) fail "TXT pdl names $f, which the printer does not take" ;; esac
  done
else
  fail "avahi-browse does not see printer lab within 5 s of add"
fi

# The printer-id of each printer added while the server runs, at once: the
# id the state file records (written from the main loop each second).
app_add_printer lab2 "file://$WORK/out2" || finish
seen lab2 >/dev/null || fail "avahi-browse does not see printer lab2 within 5 s of add"
sleep 2
for p in lab lab2; do
  answered=$(printer_id "$p")
  recorded=$(sed -n "s/^<Printer .*id=\"\([0-9]*\)\".*name=\"$p\".*/\1/p; s/^<Printer .*name=\"$p\".*id=\"\([0-9]*\)\".*/\1/p" "$WORK/state" | head -1)
  [ -n "$recorded" ] && [ "$answered" = "$recorded" ] ||
    fail "printer $p answers printer-id '$answered', the state file records '$recorded'"
done

"$APP" delete -d lab >>"$WORK/client.out" 2>&1 || fail "could not delete printer lab"
seen lab2 >/dev/null || fail "printer lab2 is no longer advertised after lab was deleted"
gone lab || fail "avahi-browse still sees printer lab 5 s after delete"
finish
