# Demo part of Tavik, the port library (sourced by scripts/demo with $ROOT and
# $out set, after the native build).  A small C program opens one end of a
# pseudo-terminal as the serial port, prints a receipt with a paper cut
# through libtavik.so, and plays the printer on the other end: it shows the
# bytes that arrived and answers a status byte that the program reads back.

tavik_demo() {
  local build=${TAVIK_DEMO_BUILD:-$ROOT/build/native}/portlib
  local dir="$out/tavik"
  mkdir -p "$dir"
  cat >"$dir/receipt.c" <<'CODE'
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <uchar.h>
#include "tavik.h"

int main(void) {
    int printer, line, port, n, i;
    char name[128], got[4096], status[8];
    char16_t wide[128];
    struct termios t;
    const char *receipt =
        "\x1b@"                       /* initialise */
        "   CORNER CAFE\n"
        "--------------------\n"
        "Espresso        2.40\n"
        "Croissant       1.90\n"
        "--------------------\n"
        "TOTAL           4.30\n\n\n";
    const char cut[] = {0x1d, 0x56, 0x01};   /* GS V 1: partial cut */
    if (openpty(&printer, &line, name, NULL, NULL) != 0) return 1;
    tcgetattr(printer, &t);
    cfmakeraw(&t);
    tcsetattr(printer, TCSANOW, &t);
    for (i = 0; name[i] && i < 127; ++i) wide[i] = (unsigned char)name[i];
    wide[i] = 0;

    port = OpenComW(wide, 19200, 0, 8, 1, 0);
    printf("OpenComW(\"%s\", 19200 8N1) -> port %d\n", name, port);
    if (port < 1) return 1;
    printf("WriteCom(receipt) -> %d bytes\n", WriteCom(port, receipt, (unsigned)strlen(receipt)));
    printf("WriteCom(GS V 1)  -> %d bytes\n", WriteCom(port, cut, sizeof cut));

    n = 0;
    struct pollfd p = {printer, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        int r = (int)read(printer, got + n, sizeof got - (size_t)n);
        if (r <= 0) break;
        n += r;
    }
    printf("the printer received %d bytes:\n", n);
    fwrite(got, 1, (size_t)n, stdout);
    printf("... ending in");
    for (i = n - 3; i < n; ++i) printf(" %02X", (unsigned char)got[i]);
    printf("  (the cut)\n");

    if (write(printer, "\x12", 1) != 1) return 1;   /* the printer's status byte */
    n = ReadCom(port, status, sizeof status);
    printf("ReadCom(8 bytes) -> %d byte(s): %02X (gives up after 2 x 8 + 20 ms)\n", n,
           n > 0 ? (unsigned char)status[0] : 0);
    printf("CloseCom -> %d\n", CloseCom(port));
    return 0;
}
CODE
  echo "== Tavik: a receipt with a paper cut through a serial port (a pseudo-terminal)"
  cc -o "$dir/receipt" "$dir/receipt.c" -I"$ROOT/portlib/include" -L"$build" -ltavik -lutil \
    -Wl,-rpath,"$build" || return 1
  "$dir/receipt" | tee "$dir/receipt.txt" | sed 's/^/   /'
  echo "Tavik: libtavik.so exports $(nm -D --defined-only "$build/libtavik.so" | wc -l) functions"
}

tavik_demo || echo "Tavik: demo step failed"
