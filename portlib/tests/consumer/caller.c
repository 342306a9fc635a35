/* A program of someone else's that prints through the installed library. */
#include <stdio.h>
#include <tavik.h>

int main(void) {
    static const tavik_wchar name[] = {'/', 'n', 'o', 'n', 'e', 0};
    /* No such device; an empty serial table. */
    if (OpenComW(name, 9600, 0, 8, 1, 0) != -1) return 1;
    if (CloseCom(0) != 0 || PORT_COM != 2) return 2;
    /* A port type that does not exist is refused. */
    if (SendCmd_LineFeed(9, 1, 1) != -3) return 3;
    puts("ok");
    return 0;
}
