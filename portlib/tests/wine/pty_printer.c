/*
 * A printer on a pseudo-terminal, for the wine64 tests (a native program).
 *
 *   pty_printer [-a QUERY=REPLY] [-1] [-t SECONDS] LINK RECORD
 *
 * Opens a pty in raw mode, keeps its terminal side open (so that the port
 * never sees a hang-up between the opens of the program under test), writes
 * every byte that arrives to the file RECORD and then links LINK to the
 * terminal side: once LINK exists the printer is ready.
 *   -a QUERY=REPLY  answer REPLY each time QUERY has arrived
 *   -1              answer only the first time
 *   -t SECONDS      give up after that long (240 by default), should nobody
 *                   stop it
 * It runs until it is sent a signal or its time is up.
 */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void usage(void) {
    fprintf(stderr, "usage: pty_printer [-a QUERY=REPLY] [-1] [-t SECONDS] LINK RECORD\n");
    exit(2);
}

int main(int argc, char **argv) {
    const char *query = NULL, *reply = NULL;
    size_t queryLength = 0, replyLength = 0, seen = 0;
    char window[256];
    int once = 0, answered = 0, master, line, option;
    long seconds = 240;
    char name[256], buffer[65536];
    struct termios raw;
    FILE *out;
    time_t deadline;

    while ((option = getopt(argc, argv, "a:1t:")) != -1) {
        switch (option) {
        case 'a': {
            char *equals = strchr(optarg, '=');
            if (equals == NULL || equals == optarg) usage();
            *equals = '\0';
            query = optarg;
            reply = equals + 1;
            queryLength = strlen(query);
            replyLength = strlen(reply);
            if (queryLength > sizeof window) usage();
            break;
        }
        case '1': once = 1; break;
        case 't': seconds = atol(optarg); break;
        default: usage();
        }
    }
    if (argc - optind != 2 || seconds <= 0) usage();

    if (openpty(&master, &line, name, NULL, NULL) != 0) {
        perror("openpty");
        return 1;
    }
    if (tcgetattr(line, &raw) != 0) {
        perror("tcgetattr");
        return 1;
    }
    cfmakeraw(&raw);
    if (tcsetattr(line, TCSANOW, &raw) != 0) {
        perror("tcsetattr");
        return 1;
    }
    if ((out = fopen(argv[optind + 1], "wb")) == NULL) {
        perror(argv[optind + 1]);
        return 1;
    }
    if (symlink(name, argv[optind]) != 0) {
        perror(argv[optind]);
        return 1;
    }

    deadline = time(NULL) + seconds;
    while (time(NULL) < deadline) {
        struct pollfd p = {master, POLLIN, 0};
        ssize_t n, i;
        if (poll(&p, 1, 100) <= 0) continue;
        n = read(master, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        fwrite(buffer, 1, (size_t)n, out);
        fflush(out);
        /* The last bytes seen, matched against the query after each one;
           a match starts the window afresh, so answers never overlap. */
        for (i = 0; i < n && query != NULL && !(once && answered); ++i) {
            if (seen == queryLength) {
                memmove(window, window + 1, queryLength - 1);
                --seen;
            }
            window[seen++] = buffer[i];
            if (seen == queryLength && memcmp(window, query, queryLength) == 0) {
                seen = 0;
                answered = 1;
                if (write(master, reply, replyLength) != (ssize_t)replyLength) {
                    perror("reply");
                    return 1;
                }
            }
        }
    }
    fclose(out);
    close(line);
    close(master);
    return 0;
}
