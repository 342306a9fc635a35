/*
 * The command helpers and the verification handshake of Tavik.dll, called
 * through the DLL's export table: the nine decorated exports by name and by
 * ordinal, the handshake's packets, and the 16-bit text helpers sending to a
 * loopback printer that this program listens as.
 *   wine_helpers.exe [path-to-Tavik.dll]
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include "wine_loopback.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "tavik.h"
#include "wine_checks.h"
#include "wine_exports.h"

/* Drives the DLL's verification handshake and its text and command helpers, and compares the bytes
   they produce with bytes worked out here. The handshake runs first and needs no socket: the
   password, the expected reply and the verified flag stay inside the DLL from one call to the
   next, so its steps build on each other and their order matters. The helpers then send over a
   real connection to a listener in this same program, which reads back what arrived after a send.
   Failed checks add to the shared failure count, which becomes the exit status. */
typedef int(__stdcall *CompareDataFn)(char *, char *, unsigned short);
typedef unsigned char(__stdcall *PacketFn)(char *);
typedef unsigned char(__stdcall *ValidationFn)(char *, char *);
typedef unsigned char(__stdcall *GetVerifiedFn)(void);
typedef unsigned char(__stdcall *SetVerifiedFn)(unsigned char);
typedef int(__stdcall *InitialFn)(char *, unsigned char);

/* Lengths are compared first, so memcmp never runs past a shorter result. When the lengths agree
   and the bytes do not, the line from check shows two equal numbers; the dump, cut at 32 bytes, is
   what tells the cases apart. */
static void expectBytes(const unsigned char *got, int gotLength, const unsigned char *want,
                        int wantLength, const char *what) {
    int same = gotLength == wantLength && memcmp(got, want, (size_t)wantLength) == 0;
    if (!same) {
        int i;
        printf("  got %d bytes:", gotLength);
        for (i = 0; i < gotLength && i < 32; ++i) printf(" %02X", got[i]);
        printf("\n");
    }
    check(same, what, gotLength, wantLength);
}

/* ---- exports ------------------------------------------------------------- */

static HMODULE dll;

/* An export by name alone: the network calls this program only uses to reach
 * its printer, whose ordinals the network program checks. */
static AnyFn proc(const char *name) {
    /* A missing export gives NULL here without counting a failure, unlike resolve, so the caller
       has to test the pointer and report it. */
    return (AnyFn)GetProcAddress(dll, name);
}

/* ---- the handshake, recomputed the way a printer does it ------------------ */

static unsigned char crc8(const unsigned char *data, int length) {
    /* Bitwise CRC-8, low bit first, starting from 0, with 0x8C as the reflected polynomial. The
       single byte 0x01 gives 0x5E, and an empty input gives 0. */
    unsigned char crc = 0;
    int i, bit;
    for (i = 0; i < length; ++i) {
        crc ^= data[i];
        for (bit = 0; bit < 8; ++bit) crc = (unsigned char)((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    }
    return crc;
}

/* Each reply byte takes the challenge from its far end, adds its own index and an addend, and is
   XORed with one key. Even indexes add s, the password's byte sum plus evenAddend; odd ones add
   the challenge's CRC. All sums wrap at 256: "Pw 1~" sums to 406, plus 0x5A is 496, so s is 0xF0.
   The reply must not overlap the challenge, which is read backwards while the reply is written
   forwards. */
static void printerReply(const unsigned char *challenge, int n, const char *password,
                         unsigned char evenAddend, unsigned char *reply) {
    unsigned char a = crc8(challenge, n), s = evenAddend, k;
    int i, length = (int)strlen(password);
    for (i = 0; i < length; ++i) s = (unsigned char)(s + (unsigned char)password[i]);
    k = (unsigned char)(crc8((const unsigned char *)password, length) ^ a);
    for (i = 0; i < n; ++i)
        reply[i] = (unsigned char)((challenge[n - 1 - i] + i + ((i % 2) ? a : s)) ^ k);
}

static const unsigned char kPrefix[9] = {0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

static void handshake(void) {
    CompareDataFn compareData = (CompareDataFn)resolve(dll, NAME_CompareData, 33);
    PacketFn confirmation = (PacketFn)resolve(
        dll, NAME_Creat_host_verified_confirmation_data_packet, 34);
    PacketFn setPassword = (PacketFn)resolve(dll, NAME_Creat_set_password_data_packet, 35);
    ValidationFn validation =
        (ValidationFn)resolve(dll, NAME_Creat_validation_data_packet, 36);
    GetVerifiedFn getVerified = (GetVerifiedFn)resolve(dll, NAME_Get_printer_verified, 37);
    /* These two are looked up for the name and ordinal check alone; the handshake does not call
       them. */
    resolve(dll, NAME_OpenCOM, 38);
    resolve(dll, NAME_OpenUsbTO, 39);
    SetVerifiedFn setVerified = (SetVerifiedFn)resolve(dll, NAME_Set_printer_verified, 40);
    InitialFn initial = (InitialFn)resolve(dll, NAME_printer_verified_initial, 41);
    char password[] = "Pw 1~";
    char tooLong[] = "abcdefghijklmnopqrstuvwxyz0123";
    /* Packet and challenge lengths come back as an unsigned char, so 256 bytes hold any challenge
       that can be counted. */
    char out[64], challenge[256], expected[256];
    unsigned char length, n;
    static const unsigned char setPacket[] = {0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                              0x01, 0x07, 0x05, 'P', 'w', ' ', '1', '~', 0x00};
    /* resolve has already counted a failure for each pointer that is NULL, so no further check is
       needed before leaving. */
    if (!compareData || !confirmation || !setPassword || !validation || !getVerified ||
        !setVerified || !initial)
        return;

    EXPECT_EQ(initial(password, 7), TAVIK_VERIFY_PASSWORD_STORED, "a printable password is stored");
    /* The filler is not zero, so the zero trailer passes only if the call really writes it. */
    memset(out, 0xCC, sizeof out);
    length = setPassword(out);
    expectBytes((unsigned char *)out, length, setPacket, sizeof setPacket,
                "set-password packet with its zero trailer");
    EXPECT_EQ(getVerified(), 0, "not verified after a new password");

    memset(challenge, 0xCC, sizeof challenge);
    length = validation(out, challenge);
    /* The challenge starts at offset 11, after the prefix, the type byte and the count byte. The
       subtraction wraps for a short packet: a length of 5 would give n = 250, which is why the
       next check also asks for length > 11. */
    n = (unsigned char)(length - 11);
    check(n >= 1 && length > 11 && (unsigned char)out[10] == n, "validation packet counts its challenge",
          (unsigned char)out[10], n);
    expectBytes((unsigned char *)out, 10, (const unsigned char *)"\x1F\x1B\x1B\x10\x11\x12\x13\x14\x15\x02",
                10, "validation packet header");
    /* 0x5A: the even addend the printers' firmware uses. */
    printerReply((unsigned char *)out + 11, n, password, 0x5A, (unsigned char *)expected);
    expectBytes((unsigned char *)challenge, n, (unsigned char *)expected, n,
                "the challenge buffer holds the printer's reply");
    EXPECT_EQ(compareData(expected, challenge, n), TAVIK_VERIFY_SAME, "CompareData: the printer's answer matches");
    /* Flipping one bit in the last byte catches a comparison that stops one byte early. The
       buffers stay different for the next call, so its equal result comes from the length 0 alone. */
    expected[n - 1] ^= 1;
    EXPECT_EQ(compareData(expected, challenge, n), TAVIK_VERIFY_DIFFERENT, "CompareData: a wrong last byte differs");
    EXPECT_EQ(compareData(expected, challenge, 0), TAVIK_VERIFY_SAME, "CompareData: length 0 is equal");
    /* The argument is 0, yet the flag must read 1 afterwards: the call sets the flag whatever this
       value suggests. */
    EXPECT_EQ(setVerified(0), 1, "Set_printer_verified returns 1");
    EXPECT_EQ(getVerified(), 1, "verified after Set_printer_verified");
    /* The call receives nothing but the output buffer, so the CRC it writes must come from what
       earlier calls left in the DLL. The challenge buffer still holds the expected reply and has
       to stay unchanged until that CRC is compared. */
    length = confirmation(out);
    EXPECT_EQ(length, 14, "confirmation packet length");
    expectBytes((unsigned char *)out, 9, kPrefix, 9, "confirmation prefix");
    EXPECT_EQ((unsigned char)out[9], 3, "confirmation type");
    EXPECT_EQ((unsigned char)out[10], crc8((unsigned char *)challenge, n),
              "confirmation carries the CRC-8 of the expected reply");

    /* Runs after the flag was set, so that a rejection which cleared it would show. The length of
       13 is the earlier 18-byte packet without its five password bytes. */
    EXPECT_EQ(initial(tooLong, 9), TAVIK_VERIFY_PASSWORD_REJECTED, "a 30-byte password is rejected");
    length = setPassword(out);
    EXPECT_EQ(length, 13, "after a rejection the packet has no password");
    EXPECT_EQ((unsigned char)out[11], 0, "after a rejection the length is 0");
    EXPECT_EQ(getVerified(), 1, "a rejection keeps the flag");
}

/* ---- the helpers through a loopback printer ------------------------------- */

/* What the printer received until it has been quiet for 300 ms. */
static int received(SOCKET s, unsigned char *buffer, int size) {
    int total = 0;
    for (;;) {
        fd_set readable;
        struct timeval wait = {0, 300000};
        int n;
        /* select overwrites the set with its result, so it is filled again on each pass. Winsock
           ignores the first argument of select. */
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        if (select(0, &readable, NULL, NULL, &wait) <= 0) break;
        n = recv(s, (char *)buffer + total, size - total, 0);
        /* Zero means the DLL closed the connection and a negative value is an error; either way
           the bytes gathered so far are returned. */
        if (n <= 0) break;
        total += n;
    }
    return total;
}

static void helpers(void) {
    InitNetSevFn initNet = (InitNetSevFn)proc("InitNetSev");
    CloseNetServFn closeNet = (CloseNetServFn)proc("CloseNetServ");
    ConnectNetPortExFn connectEx = (ConnectNetPortExFn)proc("ConnectNetPortEx");
    CloseNetPorFn closePort = (CloseNetPorFn)proc("CloseNetPor");
    SendHexByStringWFn hexW = TAVIK_EXPORT(dll, SendHexByStringW, 27);
    SendHexByStringAFn hexA = TAVIK_EXPORT(dll, SendHexByStringA, 28);
    SendStringWFn stringW = TAVIK_EXPORT(dll, SendStringW, 29);
    SendStringAFn stringA = TAVIK_EXPORT(dll, SendStringA, 30);
    SendCmd_CutPaperFn cut = TAVIK_EXPORT(dll, SendCmd_CutPaper, 31);
    SendCmd_LineFeedFn feed = TAVIK_EXPORT(dll, SendCmd_LineFeed, 32);
    unsigned char got[512];
    int tcpPort, port, n;
    SOCKET server, printer;
    static const unsigned char utf8[] = {0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87};
    static const unsigned char gbk[] = {0xD6, 0xD0, 0xCE, 0xC4};
    static const unsigned char latin[] = {0x80, 0xE9};
    static const unsigned char hex[] = {0x1D, 0x56, 0x00, 0x1B, 0x40, 0x12, 0x03};
    static const unsigned char mixed[] = {'A', 'B', 'C', 0x0A, 0x0B, 0x1D, 0x56, 0x01,
                                          0x0A, 0x0A, 0x0A};
    unsigned char feeds[100];
    if (!initNet || !connectEx || !closePort || !hexW || !hexA || !stringW || !stringA || !cut ||
        !feed) {
        /* proc does not count a missing export, so this check makes sure that skipping the whole
           section shows as a failure. */
        check(0, "network and helper exports resolve", 0, 1);
        return;
    }
    EXPECT_EQ(initNet(), TAVIK_NET_SOCKETS_READY, "InitNetSev");
    /* The backlog lets the connect below complete before accept is called, which is what allows
       one thread to play both sides. */
    server = loopbackSocket(4, &tcpPort);
    port = connectEx(127, 0, 0, 1, tcpPort, 2000);
    check(port >= 1, "connected to the loopback printer", port, 1);
    printer = accept(server, NULL, NULL);
    if (port < 1 || printer == INVALID_SOCKET) return;

    /* The result counts bytes, not characters: the three characters take 2, 3 and 3 bytes in
       UTF-8. */
    EXPECT_EQ(stringW(3, port, L"\u00E9\u4E2D\u6587", 65001), 8, "SendStringW UTF-8 result");
    n = received(printer, got, sizeof got);
    expectBytes(got, n, utf8, sizeof utf8, "SendStringW in code page 65001");
    EXPECT_EQ(stringW(3, port, L"\u4E2D\u6587", 936), 4, "SendStringW GBK result");
    n = received(printer, got, sizeof got);
    expectBytes(got, n, gbk, sizeof gbk, "SendStringW in code page 936");
    /* The euro sign is 0x80 in this code page but U+20AC as a character, so merely cutting off the
       high byte would fail here. */
    stringW(3, port, L"\u20AC\u00E9", 1252);
    n = received(printer, got, sizeof got);
    expectBytes(got, n, latin, sizeof latin, "SendStringW in code page 1252");
    EXPECT_EQ(stringW(3, port, L"ABC", 12345), 0, "unknown code page: a write of 0 bytes");
    EXPECT_EQ(received(printer, got, sizeof got), 0, "unknown code page sends nothing");

    /* Spaces and line ends are skipped, lower-case digits count, and pairs may touch. In "123" the
       first two digits give 12 and the digit left over gives 03, making seven bytes. */
    EXPECT_EQ(hexW(3, port, L"1D 56 00\r\n1b40 123"), 7, "SendHexByStringW result");
    n = received(printer, got, sizeof got);
    expectBytes(got, n, hex, sizeof hex, "SendHexByStringW bytes");
    EXPECT_EQ(hexW(3, port, L"1B\t40"), TAVIK_HELPER_NO_BYTES, "SendHexByStringW refuses a tab");
    EXPECT_EQ(hexW(3, port, NULL), TAVIK_HELPER_NO_BYTES, "SendHexByStringW refuses a null text");
    EXPECT_EQ(stringW(3, port, NULL, 65001), TAVIK_HELPER_NULL_TEXT, "SendStringW refuses a null text");
    EXPECT_EQ(hexW(5, port, L"0A"), TAVIK_HELPER_UNKNOWN_PORT_TYPE, "SendHexByStringW: unknown port type");
    EXPECT_EQ(stringW(0, port, L"A", 65001), TAVIK_HELPER_UNKNOWN_PORT_TYPE, "SendStringW: unknown port type");

    /* Four sends are read back as one stream, which checks their order as well as their bytes. "a
       B" gives 0A 0B, and the cut with argument 2 ends in 01. */
    stringA(3, port, "ABC");
    hexA(3, port, "a B");
    cut(3, port, 2);
    feed(3, port, 3);
    n = received(printer, got, sizeof got);
    expectBytes(got, n, mixed, sizeof mixed, "text, hex, cut and feeds in order");
    memset(feeds, 0x0A, sizeof feeds);
    /* 100 is the largest count sent unchanged; one more drops to 99, so both sides of the limit
       are tested. */
    EXPECT_EQ(feed(3, port, 100), 100, "100 line feeds are sent as given");
    n = received(printer, got, sizeof got);
    expectBytes(got, n, feeds, 100, "100 line feeds");
    EXPECT_EQ(feed(3, port, 101), 99, "101 line feeds send 99");
    n = received(printer, got, sizeof got);
    expectBytes(got, n, feeds, 99, "99 line feeds");

    closePort(port);
    closesocket(printer);
    closesocket(server);
    /* This pointer was left out of the test at the top, so it is tested here. */
    if (closeNet) closeNet();
}

int main(int argc, char **argv) {
    WSADATA wsa;
    int status;
    /* The program's own start of Winsock, separate from the DLL's, keeps its sockets usable
       whatever InitNetSev and CloseNetServ do. */
    WSAStartup(MAKEWORD(2, 2), &wsa);
    dll = loadTavik(argc, argv);
    if (dll == NULL) return 1;
    handshake();
    helpers();
    status = finishChecks();
    WSACleanup();
    return status;
}
