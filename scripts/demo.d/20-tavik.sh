# Demo part of Tavik, the port library (sourced by scripts/demo with $ROOT and
# $out set, after the native build).  A small C program plays a receipt
# printer on a pseudo-terminal: it keeps the bytes that arrive and answers the
# ESC/POS real-time status requests.  The tavik command, built on
# libtavik.so, sends it a receipt, cuts the paper and asks how it is.

tavik_demo() {
  local build=${TAVIK_DEMO_BUILD:-$ROOT/build/native}/portlib
  local tavik="$build/cli/tavik"
  local dir="$out/tavik"
  mkdir -p "$dir"
  cat >"$dir/printer.c" <<'CODE'
/* A receipt printer on a pseudo-terminal: prints the terminal's path, writes
 * every byte that arrives to the file named, answers DLE EOT 1 to 4 (online,
 * no offline cause, no error, paper near its end) and stops after 30 s. */
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static const unsigned char status[5] = {0, 0x12, 0x12, 0x12, 0x1E};
    unsigned char buffer[4096], window[3] = {0};
    int printer, line;
    char name[128];
    struct termios raw;
    FILE *record;
    time_t end = time(NULL) + 30;
    if (argc != 2 || (record = fopen(argv[1], "wb")) == NULL) return 2;
    cfmakeraw(&raw);
    if (openpty(&printer, &line, name, &raw, NULL) != 0) return 1;
    printf("%s\n", name);
    fflush(stdout);
    while (time(NULL) < end) {
        struct pollfd p = {printer, POLLIN, 0};
        ssize_t n, i;
        if (poll(&p, 1, 100) <= 0) continue;
        if ((n = read(printer, buffer, sizeof buffer)) <= 0) break;
        fwrite(buffer, 1, (size_t)n, record);
        fflush(record);
        for (i = 0; i < n; ++i) {
            window[0] = window[1];
            window[1] = window[2];
            window[2] = buffer[i];
            if (window[0] == 0x10 && window[1] == 0x04 && window[2] >= 1 && window[2] <= 4)
                if (write(printer, &status[window[2]], 1) != 1) return 1;
        }
    }
    return 0;
}
CODE
  echo "== Tavik: a receipt with a paper cut through a serial port (a pseudo-terminal), with the tavik command"
  cc -o "$dir/printer" "$dir/printer.c" -lutil || return 1
  printf '\033@   CORNER CAFE\n--------------------\nEspresso        2.40\nCroissant       1.90\n--------------------\nTOTAL           4.30\n\n\n' \
    >"$dir/receipt.bin"
  "$dir/printer" "$dir/received.bin" >"$dir/printer.tty" </dev/null &
  local printer=$! pty=
  for _ in $(seq 50); do
    pty=$(head -n1 "$dir/printer.tty" 2>/dev/null)
    [ -n "$pty" ] && break
    sleep 0.1
  done
  local port="com:$pty@19200" rc=0
  {
    echo "\$ tavik send $port receipt.bin"
    "$tavik" send "$port" "$dir/receipt.bin" 2>&1 || rc=$?
    echo "\$ tavik cut $port --partial"
    "$tavik" cut "$port" --partial 2>&1 || rc=$?
    sleep 0.3
    cp "$dir/received.bin" "$dir/printed.bin"
    echo "the printer received $(wc -c <"$dir/printed.bin") bytes:"
    head -c -3 "$dir/printed.bin" | tr -d '\000-\011\013-\037'
    echo "... ending in$(tail -c 3 "$dir/printed.bin" | od -An -tx1 | tr a-f A-F)  (the cut)"
    echo "\$ tavik status $port"
    "$tavik" status "$port" 2>&1 || rc=$?
  } >"$dir/receipt.txt"
  sed "s/^/   /" "$dir/receipt.txt"
  kill "$printer" 2>/dev/null
  wait "$printer" 2>/dev/null
  echo "Tavik: libtavik.so exports $(nm -D --defined-only "$build/libtavik.so" | wc -l) functions"
  return "$rc"
}

tavik_demo || echo "Tavik: demo step failed"
