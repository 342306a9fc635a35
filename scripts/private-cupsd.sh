# A private CUPS scheduler for tests: its configuration, spool, state, cache
# and logs below one folder, reachable only through a local socket.  Source
# it; it starts nothing by itself.
#
#   private_cupsd_start TOP BIN DATA SOCK [LINE...]
#       writes TOP/conf/cups-files.conf (server-bin BIN, data DATA, every
#       other folder below TOP, and the extra cups-files.conf LINEs) and
#       TOP/conf/cupsd.conf (listening on SOCK only: no browsing, no web
#       interface, no authentication), starts cupsd in the foreground as a
#       child of this shell and waits up to 10 s for its socket.  Sets
#       CUPSD_PID; returns 1 when cupsd is not installed or its socket did
#       not appear.  As root, cupsd runs filters and backends as lp;
#       otherwise everything runs as the calling user.
#   private_cupsd_stop
#       ends that cupsd (and nothing else).

CUPSD_PID=

private_cupsd_start() {
  local top=$1 bin=$2 data=$3 sock=$4
  shift 4
  local cupsd user group line
  cupsd=$(command -v cupsd || echo /usr/sbin/cupsd)
  [ -x "$cupsd" ] || return 1
  if [ "$(id -u)" -eq 0 ]; then user=lp group=lp; else user=$(id -un) group=$(id -gn); fi
  mkdir -p "$top/conf/ppd" "$top/conf/ssl" "$top/spool/tmp" "$top/state" "$top/cache" "$top/log"
  {
    cat <<CONF
ServerRoot $top/conf
ServerBin $bin
DataDir $data
RequestRoot $top/spool
TempDir $top/spool/tmp
StateDir $top/state
CacheDir $top/cache
AccessLog $top/log/access_log
ErrorLog $top/log/error_log
PageLog $top/log/page_log
Printcap $top/state/printcap
User $user
Group $group
SystemGroup root $(id -gn)
CONF
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$top/conf/cups-files.conf"
  cat >"$top/conf/cupsd.conf" <<CONF
LogLevel debug
Listen $sock
Browsing Off
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  "$cupsd" -f -c "$top/conf/cupsd.conf" -s "$top/conf/cups-files.conf" &
  CUPSD_PID=$!
  local _
  for _ in $(seq 100); do
    [ -S "$sock" ] && return 0
    kill -0 "$CUPSD_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -S "$sock" ]
}

private_cupsd_stop() {
  if [ -n "$CUPSD_PID" ]; then
    kill "$CUPSD_PID" 2>/dev/null
    wait "$CUPSD_PID" 2>/dev/null
    CUPSD_PID=
  fi
}
