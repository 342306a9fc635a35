#!/bin/bash
# Who may do what, against the server started as the package's unit starts
# it (its options, a system user of its own in lp and dialout, no
# privileges, umask 077, the socket in a folder for root and lpadmin), in a
# private network namespace:
#   - an unprivileged user (nobody) cannot add, change or delete printers, set
#     printer attributes or use the web forms, over the socket, loopback IPP
#     or HTTP; the write into a root-owned file through a file: printer fails
#     at every step; printing and seeing the job work;
#   - root and a member of lpadmin (a user made for the test) administer;
#   - a job whose name holds line ends adds no printer or job: after a
#     restart the printers and jobs are those before, the name reads back the
#     same (its control characters as '?'); state file and spool are the
#     service's alone.
#   APP TEST_PRINTER UNIT in the environment; needs root.
set -u
[ -f "${UNIT:-}" ] || { echo "SKIP: the build has no systemd unit (packaging not configured)"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (users, groups and a network namespace)"; exit 77; }
for tool in setpriv unshare useradd userdel groupadd curl ipptool ip; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${ACCESS_TEST_NETNS:-}" ]; then
  unshare -n true 2>/dev/null || { echo "SKIP: cannot make a network namespace"; exit 77; }
  exec unshare -n env ACCESS_TEST_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

. "$(dirname "$0")/harness.sh"
chmod 0755 "$WORK"

# The unit's user and an administrator: users of this test alone.
SVC=lbsvc$$ ADM=lbadm$$
made_lpadmin=
if ! getent group lpadmin >/dev/null; then groupadd -r lpadmin && made_lpadmin=1; fi
useradd -r -M -d "$WORK/state" -s /usr/sbin/nologin -U "$SVC" || finish
useradd -r -M -d / -s /usr/sbin/nologin -U -G lpadmin "$ADM" || { userdel "$SVC"; finish; }
access_cleanup() {
  app_cleanup
  local u pid
  # Anything left running as the test's users (a client's own server).
  for u in "$SVC" "$ADM"; do
    for pid in $(pgrep -u "$u"); do kill -KILL "$pid" 2>/dev/null; done
  done
  userdel "$SVC" 2>/dev/null
  userdel "$ADM" 2>/dev/null
  [ -z "$made_lpadmin" ] || groupdel lpadmin
}
trap access_cleanup EXIT
svc_uid=$(id -u "$SVC")

# The unit's server options, with this test's port and folders.
exec_start=$(sed -n 's/^ExecStart=[^ ]* server //p' "$UNIT")
[ -n "$exec_start" ] || { fail "no ExecStart in $UNIT"; finish; }
grep -qx "User=lumbrel-app" "$UNIT" || fail "the unit does not run as its own user"
groups=$(sed -n 's/^SupplementaryGroups=//p' "$UNIT" | tr ' ' ',')
mkdir -p "$WORK/state" "$WORK/run"
chown "$SVC:$SVC" "$WORK/state"
chmod 0700 "$WORK/state"
chown "$SVC:lpadmin" "$WORK/run"
chmod 0750 "$WORK/run"
# Clients look for the system server's socket here (root's place for it).
ln -sfn "run/lumbrel-app$svc_uid.sock" "$WORK/lumbrel-app.sock"

# service_start: LISTEN=HOST in place of the unit's listen-hostname; TLS=on
# for PAPPL's TLS (off otherwise).
service_start() {
  APP_PORT=$(free_port)
  local -a options=()
  local word
  for word in $exec_start; do
    case $word in
      server-port=*) word=server-port=$APP_PORT ;;
      state-file=*) word=state-file=$WORK/state/lumbrel-app.state ;;
      spool-directory=*) word=spool-directory=$WORK/state/spool ;;
      log-file=*) word=log-file=$WORK/state/log ;;
      log-level=*) word=log-level=debug ;;
      listen-hostname=*) word=listen-hostname=${LISTEN:-${word#*=}} ;;
    esac
    options+=("$word")
  done
  [ -n "${TLS:-}" ] || options+=(-o server-options=no-tls)
  (umask 077 && mkdir -p "$WORK/state/spool" && chown "$SVC:$SVC" "$WORK/state/spool")
  (umask 077 && exec setpriv --reuid="$SVC" --regid="$SVC" --groups="$groups" --no-new-privs \
     --inh-caps=-all --bounding-set=-all env TMPDIR="$WORK/run" HOME="$WORK/state" \
     "$APP" server "${options[@]}") >>"$WORK/server.out" 2>&1 &
  APP_PID=$!
  local i
  for i in $(seq 1 100); do
    kill -0 "$APP_PID" 2>/dev/null || break
    if [ -S "$WORK/run/lumbrel-app$svc_uid.sock" ] &&
       ipptool -T 2 "ipp://localhost:$APP_PORT/ipp/system" "$HARNESS_DIR/get-system.test" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  fail "the service did not start; see $WORK/server.out and $WORK/state/log"
  return 1
}

# as USER COMMAND...: the command as that user (nobody, root, ADM), with no
# terminal to ask a password on.
as() {
  local user=$1
  shift
  if [ "$user" = root ]; then setsid -w "$@" </dev/null; return; fi
  setsid -w setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups "$@" </dev/null
}

printers() { as root "$APP" printers 2>&1 | sort; }

# status_as USER URI TEST-FILE: the status-code of the request in TEST-FILE,
# made by USER.
status_as() {
  chmod 0644 "$3"
  as "$1" ipptool -T 10 -tv "$2" "$3" 2>&1 | sed -n 's/.*status-code = \([a-z-]*\).*/\1/p' | head -1
}

# set_darkness USER PRINTER VALUE: Set-Printer-Attributes of
# printer-darkness-configured over loopback IPP (not a text: PAPPL 1.3.1
# stores printer-location and -organization as the geo-location, which
# refuses them); prints the status.
set_darkness() {
  cat >"$WORK/set.test" <<EOF
{ OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  GROUP printer-attributes-tag
  ATTR integer printer-darkness-configured $3
  DISPLAY status-code }
EOF
  status_as "$1" "ipp://localhost:$APP_PORT/ipp/print/$2" "$WORK/set.test"
}


# delete_printer USER PRINTER: Delete-Printer over loopback IPP (PAPPL
# 1.3.1's own delete sub-command finds no printer-id: its Get-Printer-
# Attributes does not give one); prints the status.
delete_printer() {
  local pid
  pid=$(stored "$2" id)
  cat >"$WORK/delete.test" <<EOF
{ OPERATION Delete-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri \$uri
  ATTR integer printer-id ${pid:-0}
  DISPLAY status-code }
EOF
  status_as "$1" "ipp://localhost:$APP_PORT/ipp/system" "$WORK/delete.test"
}

# stored PRINTER KEY: the printer's line KEY in the state file (written
# within a second or two of a change); its printer-id for KEY id.
stored() {
  sleep 2
  awk -v p="$1" -v k="$2" '/^<Printer / { on = index($0, " name=\"" p "\"") > 0
      if (on && k == "id" && match($0, / id="[0-9]*"/)) print substr($0, RSTART + 5, RLENGTH - 6) }
    on && index($0, k " ") == 1 { print substr($0, length(k) + 2) }' "$WORK/state/lumbrel-app.state"
}

# http USER METHOD PATH: the HTTP status of a request to the web interface.
http() {
  as "$1" curl -s -o /dev/null -w '%{http_code}' -X "$2" ${4:+--data "$4"} "http://localhost:$APP_PORT$3"
}

service_start || finish
net_printer_start "$WORK/printer" || finish
app_add_printer lab "$PRINTER_URI" || finish

# The state file and the spool: the service's alone.
[ "$(stat -c %a "$WORK/state/lumbrel-app.state")" = 600 ] ||
  fail "the state file is $(stat -c %a "$WORK/state/lumbrel-app.state"), not 600"
[ "$(stat -c %a "$WORK/state/spool")" = 700 ] || fail "the spool folder is $(stat -c %a "$WORK/state/spool"), not 700"
as nobody cat "$WORK/state/lumbrel-app.state" >/dev/null 2>&1 && fail "nobody reads the state file"

# The socket: root and lpadmin reach it, nobody does not.
sock=$WORK/lumbrel-app.sock
for user in nobody "$ADM" root; do
  code=$(as "$user" curl -s -o /dev/null -w '%{http_code}' --unix-socket "$sock" http://localhost/ 2>/dev/null)
  case $user in
    nobody) [ "$code" = 000 ] || fail "nobody reached the service's socket (HTTP $code)" ;;
    *) [ "$code" = 200 ] || fail "$user did not reach the service's socket (HTTP $code)" ;;
  esac
done
# ... and over it a member of lpadmin administers (PAPPL's own client).
as "$ADM" "$APP" add -d adm-socket -v "$PRINTER_URI" -m tspl_203dpi >>"$WORK/client.out" 2>&1 ||
  fail "a member of lpadmin could not add a printer over the socket"
as "$ADM" "$APP" modify -d adm-socket -o printer-darkness-configured=40 >>"$WORK/client.out" 2>&1 ||
  fail "a member of lpadmin could not modify a printer over the socket"
[ "$(stored adm-socket printer-darkness-configured)" = 40 ] || fail "the change over the socket did not hold"
[ "$(delete_printer "$ADM" adm-socket)" = successful-ok ] || fail "a member of lpadmin could not delete a printer"

# Loopback IPP with PAPPL's own client and ipptool.
sys=ipp://localhost:$APP_PORT/ipp/system
echo 'root secret' >"$WORK/root-file"
chmod 0644 "$WORK/root-file"
before=$(printers)
as nobody "$APP" add -u "$sys" -d evil -v "file://$WORK/root-file" -m tspl_203dpi >>"$WORK/client.out" 2>&1 &&
  fail "nobody added a file: printer"
as nobody "$APP" add -u "$sys" -d evil2 -v "$PRINTER_URI" -m tspl_203dpi >>"$WORK/client.out" 2>&1 &&
  fail "nobody added a printer"
as nobody "$APP" modify -u "ipp://localhost:$APP_PORT/ipp/print/lab" -o printer-darkness-configured=43 \
  >>"$WORK/client.out" 2>&1 && fail "nobody modified a printer"
[ "$(set_darkness nobody lab 44)" = successful-ok ] && fail "nobody set printer-darkness-configured"
[ "$(delete_printer nobody lab)" = successful-ok ] && fail "nobody deleted a printer"
printf 'nobody ALL=(ALL) NOPASSWD: ALL\n' >"$WORK/payload.txt"
chmod 0644 "$WORK/payload.txt"
as nobody "$APP" submit -u "ipp://localhost:$APP_PORT/ipp/print/evil" -o document-format=application/vnd.tspl \
  "$WORK/payload.txt" >>"$WORK/client.out" 2>&1 && fail "nobody printed to the file: printer"
[ "$(cat "$WORK/root-file")" = 'root secret' ] || fail "the root-owned file was written"
[ "$(printers)" = "$before" ] || fail "the printers changed: $(printers)"
[ "$(stored lab printer-darkness-configured)" = 53 ] || fail "nobody's darkness was stored"

# Root: a file: printer is refused where the service has no file folder, even
# for root; a network printer is added, changed and deleted.
as root "$APP" add -u "$sys" -d rootfile -v "file://$WORK/root-file" -m tspl_203dpi >>"$WORK/client.out" 2>&1 &&
  fail "root added a file: printer to a service without a file folder"
darkness=40
for user in root "$ADM"; do
  darkness=$((darkness + 1))
  as "$user" "$APP" add -u "$sys" -d "p-$user" -v "$PRINTER_URI" -m tspl_203dpi >>"$WORK/client.out" 2>&1 ||
    fail "$user could not add a printer over loopback IPP"
  [ "$(set_darkness "$user" "p-$user" $darkness)" = successful-ok ] || fail "$user could not set printer-darkness-configured"
  [ "$(stored "p-$user" printer-darkness-configured)" = $darkness ] || fail "$user's printer-darkness-configured did not hold"
  [ "$(delete_printer "$user" "p-$user")" = successful-ok ] || fail "$user could not delete a printer"
done
[ "$(printers)" = "$before" ] || fail "the printers are not as before: $(printers)"

# The web interface: its administration pages and forms.
for page in /addprinter /lab/delete /lab/labels /lab/media /lab/printing /config; do
  code=$(http nobody GET "$page")
  case $code in 401 | 403) ;; *) fail "nobody got $page: HTTP $code" ;; esac
  code=$(http nobody POST "$page" "session=x&printer_name=web-evil")
  case $code in 401 | 403) ;; *) fail "nobody posted to $page: HTTP $code" ;; esac
done
# The printer page is everyone's; its buttons (here: pause the printer) are
# for administrators.
[ "$(http nobody GET /lab/)" = 200 ] || fail "nobody could not see the printer's page"
session=$(as nobody curl -s "http://localhost:$APP_PORT/lab/" | sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -1)
code=$(http nobody POST /lab/ "session=$session&action=pause-printer")
case $code in 401 | 403) ;; *) fail "nobody posted to the printer's page: HTTP $code" ;; esac
printer_state() { ipptool -T 10 "$(app_uri lab)" "$HARNESS_DIR/get-printer.test" 2>/dev/null | tail -1 | awk '{print $1}'; }
[ "$(printer_state)" = idle ] || fail "nobody paused the printer (it is $(printer_state))"
for action in pause-printer resume-printer; do
  session=$(curl -s "http://localhost:$APP_PORT/lab/" | sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -1)
  code=$(http root POST /lab/ "session=$session&action=$action")
  [ "$code" = 200 ] || fail "root could not $action on the printer's page: HTTP $code"
  want=stopped
  [ $action = pause-printer ] || want=idle
  [ "$(printer_state)" = $want ] || fail "after root's $action the printer is $(printer_state)"
done
for user in root "$ADM"; do
  # (not /addprinter: its device list asks avahi-daemon, and PAPPL 1.3.1
  # stops on an assertion where none runs)
  for page in /lab/labels /lab/delete /lab/printing; do
    code=$(http "$user" GET "$page")
    [ "$code" = 200 ] || fail "$user did not get $page: HTTP $code"
  done
done
[ "$(printers)" = "$before" ] || fail "the web forms changed the printers: $(printers)"

# Anyone prints, and sees the job.
printf 'SIZE 10 mm,10 mm\r\nCLS\r\nPRINT 1\r\n' >"$WORK/raw.tspl"
chmod 0644 "$WORK/raw.tspl"
out=$(as nobody "$APP" submit -u "$(app_uri lab)" -o document-format=application/vnd.tspl "$WORK/raw.tspl" 2>&1)
id=${out##*-}
[ -n "$id" ] && [ "$id" -gt 0 ] 2>/dev/null || fail "nobody could not print: $out"
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "nobody's job did not complete"
as nobody "$APP" jobs -u "$(app_uri lab)" >"$WORK/nobody-jobs.out" 2>&1 || fail "nobody could not list the jobs"

# A job's name that would start a printer and a job of its own in the state
# file.
name=$(printf 'y\n</Printer>\n<Printer did="MFG:TSPL;" driver="tspl_203dpi" id="7" name="injected" uri="file://%s/x">\nJob id="900" name="z' "$WORK")
cat >"$WORK/inject.test" <<EOF
{ OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name nobody
  ATTR name job-name "$(sed 's/["\\]/\\&/g' <<<"$name")"
  ATTR mimeMediaType document-format application/vnd.tspl
  FILE "$WORK/raw.tspl"
  STATUS successful-ok
  DISPLAY job-id }
EOF
chmod 0644 "$WORK/inject.test"
id=$(as nobody ipptool -T 30 "$(app_uri lab)" "$WORK/inject.test" 2>/dev/null | tail -1 | tr -d ' ')
[ -n "$id" ] && [ "$id" -gt 0 ] 2>/dev/null || { fail "the job with the long name was not taken"; finish; }
# (ipptool, rightly, takes no name with control characters in an answer:
# the names are read with PAPPL's own client)
jobs_out() { "$APP" jobs -u "$(app_uri lab)" 2>&1; }
for i in $(seq 1 100); do
  jobs_out | grep -q "^$id completed " && break
  sleep 0.1
done
jobs_out | grep -q "^$id completed " || fail "the job with the long name did not complete"
jobs_before=$(jobs_out) printers_before=$(printers)
[[ $jobs_before == *"$name"* ]] || fail "the job's name is not the one sent: $jobs_before"
sleep 2
app_stop
grep -c '^<Printer ' "$WORK/state/lumbrel-app.state" | grep -qx 1 || fail "the state file has more printers than one"
service_start || finish
[ "$(printers)" = "$printers_before" ] || fail "after a restart the printers are $(printers), not $printers_before"
name_read=$(tr '\n' '?' <<<"$name")
name_read=${name_read%'?'}
[ "$(jobs_out)" = "${jobs_before//"$name"/"$name_read"}" ] ||
  fail "after a restart the jobs are $(jobs_out), not those before (the name's line ends as '?')"

# The network, once the server listens there (every address, with PAPPL's
# TLS): an address of this namespace outside 127.0.0.0/8 is another machine
# to the server.  Root is no administrator there without a
# password; anyone prints (over TLS, which PAPPL 1.3.1 asks of every client
# on the network once administration is guarded).
app_stop
ip addr add 192.0.2.1/32 dev lo || { fail "could not add a network address"; finish; }
LISTEN='*' TLS=on service_start || finish
net=192.0.2.1:$APP_PORT
as root "$APP" add -u "ipp://$net/ipp/system" -d net-root -v "$PRINTER_URI" -m tspl_203dpi \
  >>"$WORK/client.out" 2>&1 && fail "root added a printer from the network without a password"
as root "$APP" add -u "ipps://$net/ipp/system" -d net-roots -v "$PRINTER_URI" -m tspl_203dpi \
  >>"$WORK/client.out" 2>&1 && fail "root added a printer from the network over TLS without a password"
code=$(as root curl -sk -o /dev/null -w '%{http_code}' "https://$net/lab/labels")
case $code in 401 | 403 | 426) ;; *) fail "root got the label settings page from the network: HTTP $code" ;; esac
[ "$(printers)" = "$printers_before" ] || fail "the network changed the printers: $(printers)"
out=$(as nobody "$APP" submit -u "ipps://$net/ipp/print/lab" -o document-format=application/vnd.tspl "$WORK/raw.tspl" 2>&1)
id=${out##*-}
[ -n "$id" ] && [ "$id" -gt 0 ] 2>/dev/null || fail "nobody could not print from the network: $out"
finish
