/*
 * A network printer on a loopback socket, for the wine64 tests of the tavik
 * command (a native program).
 *
 *   net_printer [-a QUERY=REPLY]... [-t SECONDS] PORTFILE RECORD
 *
 * Listens on 127.0.0.1 at a port of the system's choice, takes one
 * connection after the other and appends every byte that arrives to the file
 * RECORD.  Once it listens it writes its port number to PORTFILE.
 *   -a QUERY=REPLY  both in hexadecimal ("100401=12"): answer REPLY each time
 *                   QUERY arrives; bytes that start no known query are only
 *                   recorded
 *   -t SECONDS      give up after that long (240 by default), should nobody
 *                   stop it
 * It runs until it is sent a signal or its time is up.
 */
#define _DEFAULT_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_RULES 16

struct rule {
    unsigned char query[64], reply[64];
    size_t queryLength, replyLength;
};

static void usage(void) {
    fprintf(stderr, "usage: net_printer [-a QUERY=REPLY]... [-t SECONDS] PORTFILE RECORD\n");
    exit(2);
}

/* Hexadecimal text into bytes; the count, or 0 for bad text. */
static size_t hexBytes(const char *text, size_t length, unsigned char *out, size_t room) {
    size_t count = 0, i;
    if (length == 0 || length % 2 != 0 || length / 2 > room) return 0;
    for (i = 0; i < length; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end;
        out[count++] = (unsigned char)strtoul(pair, &end, 16);
        if (*end != '\0') return 0;
    }
    return count;
}

int main(int argc, char **argv) {
    struct rule rules[MAX_RULES];
    size_t ruleCount = 0, pendingLength = 0;
    unsigned char pending[4096];
    long seconds = 240;
    int option, listener, one = 1;
    struct sockaddr_in address;
    socklen_t addressLength = sizeof address;
    FILE *record, *portFile;
    time_t deadline;

    while ((option = getopt(argc, argv, "a:t:")) != -1) {
        if (option == 'a') {
            char *equals = strchr(optarg, '=');
            if (equals == NULL || ruleCount == MAX_RULES) usage();
            rules[ruleCount].queryLength = hexBytes(optarg, (size_t)(equals - optarg), rules[ruleCount].query, 64);
            rules[ruleCount].replyLength = hexBytes(equals + 1, strlen(equals + 1), rules[ruleCount].reply, 64);
            if (rules[ruleCount].queryLength == 0 || rules[ruleCount].replyLength == 0) usage();
            ++ruleCount;
        } else if (option == 't') {
            seconds = atol(optarg);
        } else {
            usage();
        }
    }
    if (optind + 2 != argc) usage();

    listener = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, (struct sockaddr *)&address, &addressLength) != 0) {
        perror("net_printer: listen");
        return 1;
    }
    record = fopen(argv[optind + 1], "ab");
    if (record == NULL) return 1;
    portFile = fopen(argv[optind], "w");
    if (portFile == NULL) return 1;
    fprintf(portFile, "%d\n", ntohs(address.sin_port));
    fclose(portFile);

    deadline = time(NULL) + seconds;
    while (time(NULL) < deadline) {
        struct pollfd wait = {listener, POLLIN, 0};
        int connection;
        if (poll(&wait, 1, 200) <= 0) continue;
        connection = accept(listener, NULL, NULL);
        if (connection < 0) continue;
        pendingLength = 0;
        while (time(NULL) < deadline) {
            unsigned char buffer[65536];
            struct pollfd data = {connection, POLLIN, 0};
            ssize_t n;
            size_t i, r;
            if (poll(&data, 1, 200) <= 0) continue;
            n = read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            fwrite(buffer, 1, (size_t)n, record);
            fflush(record);
            if (ruleCount == 0) continue;
            for (i = 0; i < (size_t)n && pendingLength < sizeof pending; ++i) pending[pendingLength++] = buffer[i];
            while (pendingLength > 0) {
                int matched = 0, partial = 0;
                for (r = 0; r < ruleCount; ++r) {
                    const struct rule *rule = &rules[r];
                    size_t compare = pendingLength < rule->queryLength ? pendingLength : rule->queryLength;
                    if (memcmp(pending, rule->query, compare) != 0) continue;
                    if (compare < rule->queryLength) {
                        partial = 1;
                        continue;
                    }
                    if (write(connection, rule->reply, rule->replyLength) != (ssize_t)rule->replyLength) break;
                    memmove(pending, pending + rule->queryLength, pendingLength - rule->queryLength);
                    pendingLength -= rule->queryLength;
                    matched = 1;
                    break;
                }
                if (matched) continue;
                if (partial) break;   /* wait for the rest of a query */
                memmove(pending, pending + 1, --pendingLength);
            }
        }
        close(connection);
    }
    fclose(record);
    return 0;
}
