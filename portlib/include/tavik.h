/*
 * tavik.h - the port library's public interface.
 *
 * Tavik talks to thermal receipt and label printers directly over four
 * transports (USB printer class, serial, parallel, TCP), with command helpers
 * and the packet builders of a password-based verification handshake.
 *
 * Every call is a plain function that does its whole work before it returns.
 * No call lets an exception out to its caller: running out of memory gives
 * the call's no-memory code (or its failure code where it has none) and
 * leaves nothing open or taken behind.
 * Open calls return a port number (1 or more: the port's position in its
 * transport's table of open ports; 0 means "the last one opened") or a
 * negative code.  Closing a serial, USB or network port renumbers the ports
 * opened after it.
 *
 * Threads.  Every call may be made from any thread, at the same time as any
 * other: the tables of open ports are locked while they change.  A port
 * number is a position, so it stays valid only while no other thread closes
 * an earlier serial, USB or network port (parallel numbers never move), and
 * 0 designates whichever port is last at the moment of the call.  The
 * one-call forms (usbportwrite, comportwrite, Netportwrite, Lptportwrite)
 * address their own port from open to close, never by number, and are safe
 * from any thread.  A port that one thread closes while another thread's
 * call on it is still running is out of use at once; its device or socket is
 * closed when that call returns, so nothing opened later can take it over.
 * Two calls on one port at once are not ordered against each other.  The
 * verification handshake keeps one state per process: run one handshake at a
 * time.
 *
 * On Windows the exports use __stdcall and fixed ordinals; nine of them are
 * exported under decorated names (see the .def file).  The import libraries
 * of the SDK (Tavik.lib, libTavik.dll.a) bind all 41 declarations below,
 * those nine by ordinal.  Elsewhere all 41 are plain C symbols.
 */
#ifndef TAVIK_H
#define TAVIK_H

#ifdef _WIN32
#  include <stddef.h>          /* wchar_t, also without a C library's headers */
typedef wchar_t tavik_wchar;   /* 16-bit text: UTF-16 code units */
#  define TAVIK_CALL __stdcall
#  ifdef TAVIK_BUILDING
#    define TAVIK_API   /* the module-definition file names the exports */
#  else
#    define TAVIK_API __declspec(dllimport)
#  endif
#else
#  ifdef __cplusplus
typedef char16_t tavik_wchar;  /* 16-bit text: UTF-16 code units */
#  else
#    include <uchar.h>
typedef char16_t tavik_wchar;
#  endif
#  define TAVIK_CALL
#  define TAVIK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Port types taken by the command helpers. */
#define PORT_USB 1
#define PORT_COM 2
#define PORT_NET 3
#define PORT_LPT 4

/* ---- Result codes -------------------------------------------------------
 * Named per family of calls; the same number means different things in
 * different families.  Byte counts and port numbers (1 or more) are not
 * listed: every call below says which of its results they are.
 */

/* USB: OpenUsb, OpenUsbTO, OpenUsbEx, ReadUsb, WriteUsb, CloseUsb, usbportwrite. */
enum TavikUsbResult {
    TAVIK_USB_NO_PRINTER = -1,         /* open: no matching printer */
    TAVIK_USB_OPEN_FAILED = -1,        /* OpenUsbTO: found, but would not open */
    TAVIK_USB_PATH_UNREADABLE = -2,    /* open: a device path could not be read */
    TAVIK_USB_NO_MEMORY = -2,          /* open: no memory */
    TAVIK_USB_NO_PRINTER_LIST = -3,    /* open: the system gave no list of printers */
    TAVIK_USB_ID_OUT_OF_RANGE = -4,    /* OpenUsbEx: an id outside 0 to 65535 */
    TAVIK_USB_NOTHING_READ = 0,        /* ReadUsb */
    TAVIK_USB_WRITE_FAILED = 0,        /* WriteUsb */
    TAVIK_USB_UNKNOWN_PORT = -1,       /* WriteUsb */
    TAVIK_USB_CLOSED = 1,              /* CloseUsb */
    TAVIK_USB_NOT_CLOSED = 0,          /* CloseUsb */
    TAVIK_USB_ALL_WRITTEN = 0,         /* usbportwrite */
    TAVIK_USB_BAD_VENDOR_TEXT = -1,    /* usbportwrite */
    TAVIK_USB_BAD_PRODUCT_TEXT = -2,   /* usbportwrite */
    TAVIK_USB_ID_TOO_LARGE = -3,       /* usbportwrite */
    TAVIK_USB_PRINTER_NOT_OPENED = -4, /* usbportwrite */
    TAVIK_USB_WRITE_STALLED = -10      /* usbportwrite */
};

/* Serial: OpenCOM, OpenComW, OpenComA, ReadCom, WriteCom, CloseCom, comportwrite. */
enum TavikComResult {
    TAVIK_COM_OPEN_FAILED = -1,        /* open, comportwrite: the device could not be opened */
    TAVIK_COM_NO_TIMEOUT_MEMORY = -2,  /* OpenCOM, OpenComW, comportwrite */
    TAVIK_COM_NO_SETTINGS_MEMORY = -3, /* OpenCOM, OpenComW, comportwrite */
    TAVIK_COM_BAD_DATA_BITS = -12,     /* OpenComW, comportwrite */
    TAVIK_COM_BAD_PARITY = -13,        /* OpenComW, comportwrite */
    TAVIK_COM_BAD_DTR_MODE = -14,      /* OpenComW, comportwrite */
    TAVIK_COM_BAD_STOP_BITS = -15,     /* OpenComW, comportwrite */
    TAVIK_COM_NOTHING_MOVED = 0,       /* ReadCom, WriteCom */
    TAVIK_COM_CLOSED = 1,              /* CloseCom (any non-zero result means closed) */
    TAVIK_COM_NOT_CLOSED = 0,          /* CloseCom */
    TAVIK_COM_ALL_WRITTEN = 0,         /* comportwrite */
    TAVIK_COM_WRITE_STALLED = -10      /* comportwrite */
};

/* Parallel: OpenLptA, OpenLptW, ReadLpt, WriteLpt, CloseLpt, Lptportwrite. */
enum TavikLptResult {
    TAVIK_LPT_OPEN_FAILED = -1,        /* open */
    TAVIK_LPT_NO_MEMORY = -2,          /* open */
    TAVIK_LPT_NOTHING_MOVED = 0,       /* ReadLpt, WriteLpt */
    TAVIK_LPT_CLOSED = 1,              /* CloseLpt */
    TAVIK_LPT_NOT_CLOSED = 0,          /* CloseLpt */
    TAVIK_LPT_ALL_WRITTEN = 0,         /* Lptportwrite */
    TAVIK_LPT_PORT_NOT_OPENED = -1,    /* Lptportwrite */
    TAVIK_LPT_WRITE_STALLED = -2       /* Lptportwrite */
};

/* Network: InitNetSev, CloseNetServ, ConnectNetPort(Ex), WriteToNetPort,
 * ReadFromNetPort, CloseNetPor, Netportwrite. */
enum TavikNetResult {
    TAVIK_NET_SOCKETS_READY = 1,       /* InitNetSev */
    TAVIK_NET_SOCKETS_FAILED = 0,      /* InitNetSev */
    TAVIK_NET_SOCKETS_RELEASED = 1,    /* CloseNetServ */
    TAVIK_NET_RELEASE_FAILED = 0,      /* CloseNetServ */
    TAVIK_NET_NO_SOCKET = -1,          /* connect */
    TAVIK_NET_MODE_FAILED = -2,        /* connect */
    TAVIK_NET_NOT_CONNECTED = -3,      /* connect */
    TAVIK_NET_WAIT_FAILED = -4,        /* connect */
    TAVIK_NET_TRANSFER_FAILED = -1,    /* WriteToNetPort, ReadFromNetPort */
    TAVIK_NET_UNKNOWN_PORT = -2,       /* WriteToNetPort, ReadFromNetPort, CloseNetPor */
    TAVIK_NET_CLOSED = 1,              /* CloseNetPor */
    TAVIK_NET_CLOSE_FAILED = 0,        /* CloseNetPor */
    TAVIK_NET_ALL_SENT = 0,            /* Netportwrite */
    TAVIK_NET_NO_SOCKETS = -1,         /* Netportwrite */
    TAVIK_NET_NO_CONNECTION = -2,      /* Netportwrite */
    TAVIK_NET_SEND_FAILED = -3         /* Netportwrite */
};

/* Command helpers (on success: the transport write's own result). */
enum TavikHelperResult {
    TAVIK_HELPER_NO_MEMORY = -1,         /* SendHexByString*, SendStringW */
    TAVIK_HELPER_NO_BYTES = -2,          /* SendHexByString*: no byte, a bad character, null */
    TAVIK_HELPER_NULL_TEXT = -2,         /* SendString*: a null text */
    TAVIK_HELPER_UNKNOWN_PORT_TYPE = -3, /* every helper */
    TAVIK_HELPER_LINE_FEED_NO_MEMORY = -4 /* SendCmd_LineFeed */
};

/* Verification handshake: printer_verified_initial, CompareData. */
enum TavikVerifyResult {
    TAVIK_VERIFY_PASSWORD_STORED = 1,
    TAVIK_VERIFY_PASSWORD_REJECTED = -1,
    TAVIK_VERIFY_SAME = 1,
    TAVIK_VERIFY_DIFFERENT = -1
};

/* ---- USB printer-class device ------------------------------------------
 * Every open searches the present USB printer interfaces afresh (at most the
 * first 20, in the system's order) and opens the first that matches.  Only
 * the low 16 bits of a USB port number count (65537 is port 1).
 * OpenUsb, OpenUsbTO: the first printer of a supported vendor (067b, 0416,
 *   1cbe, 0483, 0471, 1fc9, 28e9), with a write channel and a read channel.
 *   ReadUsb waits 1000 ms on a port from OpenUsb, readTimeoutMs on one from
 *   OpenUsbTO (0 or -1: without limit).  Result: the new port number, or
 *   -1 no such printer (OpenUsbTO also: it would not open; OpenUsb keeps a
 *      printer that would not open as a port whose transfers fail),
 *   -2 a printer's device path could not be read, or no memory,
 *   -3 the system gave no list of USB printers.
 * OpenUsbEx: the first printer with both ids (0 to 65535); a write channel
 *   only, so ReadUsb on its port returns 0 at once.  The new port number, or
 *   -1, -2, -3 as above, -4 an id outside 0 to 65535.
 * ReadUsb: bytes read by one request (at most length); 0 for a time-out, a
 *   failure, an unknown port or a port without read channel.
 * WriteUsb: bytes written by one synchronous write; 0 the write failed; -1
 *   unknown port number.
 * CloseUsb: nonzero closed; 0 unknown port number, or closing the read
 *   channel failed (the port is gone all the same).  Later ports move down.
 * usbportwrite: opens the printer with OpenUsbEx, writes everything in pieces
 *   of at most 65535 bytes, closes it.  Each id text counts by its last run
 *   of hexadecimal digits within its first 100 characters ("0x0483",
 *   "vid_0483" and "483" are all 0x483; "0483 " is 0).  0 all written; -1 the
 *   vendor text gives 0 or less; -2 the product text gives 0 or less; -3 an
 *   id above 0xFFFF; -4 no printer opened; -10 a write moved nothing (the
 *   rest was not sent; the port is closed).
 */
TAVIK_API int TAVIK_CALL OpenUsb(void);
TAVIK_API int TAVIK_CALL OpenUsbTO(int readTimeoutMs);
TAVIK_API int TAVIK_CALL OpenUsbEx(int vendorId, int productId);
TAVIK_API int TAVIK_CALL ReadUsb(int port, char *buffer, unsigned int length);
TAVIK_API int TAVIK_CALL WriteUsb(int port, const char *data, unsigned int length);
TAVIK_API int TAVIK_CALL CloseUsb(int port);
TAVIK_API int TAVIK_CALL usbportwrite(const char *vendorIdText, const char *productIdText,
                                      unsigned int length, const char *data);

/* ---- Serial port --------------------------------------------------------
 * Port numbers are 16-bit; closing a port renumbers those opened after it.
 * Devices are opened exclusively.  On Windows OpenCOM opens "COMn" (n below
 * 10) or "\\.\COMn"; OpenComW opens its name as it stands when it has at
 * most 4 characters and "\\.\" + name otherwise.  Elsewhere the device-
 * namespace prefix is dropped, "COMn" (any case) is /dev/ttyS(n-1), a name
 * beginning with '/' is a path and any other name is looked up in /dev;
 * 4 data bits are sent as 5 and 1.5 stop bits as 2.
 * Line settings: parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits
 *   0 one, 1 one and a half, 2 two; DTR 0 off, 1 on, 2 handshake; no flow
 *   control.  OpenCOM and OpenComA use 8 data bits, no parity, 1 stop bit,
 *   DTR on.
 * Reads: on an OpenComW/OpenComA port a read of n bytes gives up after
 *   2 * n + 20 ms; on an OpenCOM port after its read time-out, or waits for
 *   all n bytes when that is 0.  Every write first discards input not read.
 * OpenCOM, OpenComW: the new port number; -1 the device cannot be opened
 *   (absent, already open, null name); -2, -3 no memory (-2 before the line
 *   settings are made, -3 from then on).  OpenComW also, in
 *   this order and after opening the device: -12 data bits not 4 to 8, -13
 *   parity above 4, -14 DTR mode above 2, -15 stop bits above 2.
 * OpenComA: the device's own handle (a file descriptor outside Windows),
 *   not entered in the table: the caller closes it; -1 cannot be opened.
 *   Outside Windows the descriptor has no read time-out of its own (the
 *   library keeps its time-outs apart), so a read on it waits for data.
 * ReadCom, WriteCom: bytes moved; 0 for an unknown port or a failure.
 * CloseCom: non-zero closed; 0 unknown port or the close failed.
 * comportwrite: OpenComW, writes in pieces of at most 65535 bytes, closes.
 *   0 all written; -10 a write moved no byte (the port was closed); or the
 *   negative result of OpenComW.
 */
TAVIK_API int TAVIK_CALL OpenCOM(int comNumber, int baudRate, int readTimeoutMs);
TAVIK_API int TAVIK_CALL OpenComW(const tavik_wchar *name, unsigned int baudRate,
                                  unsigned char parity, unsigned char dataBits,
                                  unsigned char dtrMode, unsigned char stopBits);
TAVIK_API int TAVIK_CALL OpenComA(const char *devicePath, unsigned int baudRate);
TAVIK_API int TAVIK_CALL ReadCom(unsigned short port, char *buffer, unsigned short length);
TAVIK_API int TAVIK_CALL WriteCom(unsigned short port, const char *data, unsigned int length);
TAVIK_API int TAVIK_CALL CloseCom(unsigned short port);
TAVIK_API int TAVIK_CALL comportwrite(const tavik_wchar *name, unsigned int baudRate,
                                      unsigned char parity, unsigned char dataBits,
                                      unsigned char dtrMode, unsigned char stopBits,
                                      unsigned int length, const char *data);

/* ---- Parallel port ------------------------------------------------------
 * The name goes to the system as it stands on Windows ("LPT1", "\\.\LPT1").
 * Elsewhere "LPTn" (also "\\.\LPTn", "LPTn:") is /dev/lp(n-1), a name
 * beginning with '/' is a path, any other name is looked up in /dev.  The
 * port is opened exclusively.  Only the low 16 bits of a port number count.
 * Closing keeps the record in its place: the numbers of the other ports stay
 * valid and a closed port's number goes on designating it (every call on it
 * then fails as on a missing port); 0 designates the newest record, closed
 * or not.  Every open that succeeds adds a record, also inside Lptportwrite.
 * OpenLptA, OpenLptW: the new port number; -1 the port cannot be opened (no
 *   such device, already open, null name); -2 no memory.
 * ReadLpt: bytes read within 20 + 20 * length ms; 0 for nothing, a failure or
 *   no open port.  Input not read before the next WriteLpt is discarded.
 * WriteLpt: bytes written within 2000 + length ms; 0 for a failure or no
 *   open port.
 * CloseLpt: 1 closed; 0 no open port there, or the close failed.
 * Lptportwrite: opens, writes in pieces of at most 65535 bytes, closes.  0 all
 *   written; -1 the port did not open; -2 a write moved no byte (the rest was
 *   not sent; the port was closed).
 */
TAVIK_API int TAVIK_CALL OpenLptA(const char *name);
TAVIK_API int TAVIK_CALL OpenLptW(const tavik_wchar *name);
TAVIK_API int TAVIK_CALL ReadLpt(int port, char *buffer, unsigned int length);
TAVIK_API int TAVIK_CALL WriteLpt(int port, const char *data, unsigned int length);
TAVIK_API int TAVIK_CALL CloseLpt(int port);
TAVIK_API int TAVIK_CALL Lptportwrite(const tavik_wchar *name, unsigned int length, const char *data);

/* ---- Network (TCP) ------------------------------------------------------
 * One plain IPv4 TCP connection per port, raw bytes both ways.  Addresses
 * carry the first octet in the most significant byte (127.0.0.1 is
 * 0x7F000001); ConnectNetPortEx takes the low 8 bits of each octet; the TCP
 * port is the low 16 bits of `port`.  The time-out bounds the connect and is
 * the send and receive time-out of the connection (0: none).
 * InitNetSev / CloseNetServ: 1 started / released, 0 failed.  On Windows they
 *   start and release Windows Sockets 1.1 (balance every 1 with a
 *   CloseNetServ); elsewhere there is nothing to start and both return 1.
 * ConnectNetPort, ConnectNetPortEx: the new port number, or
 *   -1 no socket (on Windows also: InitNetSev not called), or no memory,
 *   -2 the socket's blocking mode could not be set,
 *   -3 no connection: refused or unreachable (at once where the system says
 *      so) or nothing within the time-out,
 *   -4 the wait for the connection failed (a negative time-out).
 * WriteToNetPort: bytes taken by one send (may be fewer than length); -1 the
 *   send failed or timed out (also when the printer has closed the
 *   connection: no signal is raised); -2 unknown port number.
 * ReadFromNetPort: bytes received by one receive; 0 the printer closed the
 *   connection; -1 failure or time-out; -2 unknown port number.
 * CloseNetPor: 1 closed, 0 the close failed (the entry is gone either way),
 *   -2 unknown port number.  Later ports move down by one.
 * Netportwrite: connects, sends everything in pieces of at most 65535 bytes,
 *   closes.  0 all sent; -1 the socket service could not be started; -2 no
 *   connection; -3 a send failed or took nothing (connection closed).
 */
TAVIK_API int TAVIK_CALL InitNetSev(void);
TAVIK_API int TAVIK_CALL CloseNetServ(void);
TAVIK_API int TAVIK_CALL ConnectNetPort(unsigned int address, int port, int timeoutMs);
TAVIK_API int TAVIK_CALL ConnectNetPortEx(int a, int b, int c, int d, int port, int timeoutMs);
TAVIK_API int TAVIK_CALL WriteToNetPort(int port, const char *data, int length);
TAVIK_API int TAVIK_CALL ReadFromNetPort(int port, char *buffer, int length);
TAVIK_API int TAVIK_CALL CloseNetPor(int port);
TAVIK_API int TAVIK_CALL Netportwrite(unsigned int address, int port, int timeoutMs,
                                      unsigned int length, const char *data);

/* ---- Command helpers ----------------------------------------------------
 * Each helper builds its bytes and hands them, in one write call, to the
 * write operation of the port type named: 1 WriteUsb, 2 WriteCom (port number
 * narrowed to 16 bits, so 65537 is serial port 1), 3 WriteToNetPort,
 * 4 WriteLpt.  On success the result is that write's result, unchanged (a
 * failing write, an unknown port number included, reports through it).
 * Checks run in this order; the first failure decides and nothing is sent:
 *   -1  SendHexByString*: no memory for the byte buffer;
 *       SendHexByStringW, SendStringW: no memory for the converted text
 *   -2  SendHexByString*: the text holds no byte, or a character that is
 *       neither a hexadecimal digit nor a separator (space, CR, LF);
 *       also: a null text pointer
 *   -2  SendString*: a null text pointer
 *   -3  every helper: a port type other than 1 to 4
 *   -4  SendCmd_LineFeed: no memory for the line-feed buffer
 * Hexadecimal text: bytes of one or two digits, either case; a run of digits
 * is cut into pairs from the left ("123" sends 12 03, "1 2" sends 01 02).
 * SendStringA sends the text without its terminator (an empty text makes a
 * write of 0 bytes).  SendStringW converts with the code page given, Windows
 * identifiers (65001 UTF-8, 936, 950, 932, 949, 874, 437, 850, 852, 866,
 * 1250-1258, 20127, 28591-28599, 28603, 28605 and more; 0 and 3 are the
 * calling thread's locale character set outside Windows); a character the
 * code page lacks is sent as its nearest equivalent or "?"; an unknown code
 * page converts to nothing and a write of 0 bytes is made.
 * SendHexByStringW converts with the thread's code page (3) first.
 * SendCmd_CutPaper sends 1D 56 00 for cut mode 0, 1D 56 01 for any other.
 * SendCmd_LineFeed sends line-count bytes 0A; counts below 1 send one, counts
 * from 1 to 100 are sent as given, counts above 100 send 99.
 */
TAVIK_API int TAVIK_CALL SendStringA(int portType, int port, const char *text);
TAVIK_API int TAVIK_CALL SendStringW(int portType, int port, const tavik_wchar *text,
                                     unsigned int codePage);
TAVIK_API int TAVIK_CALL SendHexByStringA(int portType, int port, const char *hexText);
TAVIK_API int TAVIK_CALL SendHexByStringW(int portType, int port, const tavik_wchar *hexText);
TAVIK_API int TAVIK_CALL SendCmd_CutPaper(int portType, int port, int cutMode);
TAVIK_API int TAVIK_CALL SendCmd_LineFeed(int portType, int port, int lineCount);

/* ---- Printer verification handshake ------------------------------------
 * The library builds the packets into the caller's buffers and compares; the
 * application sends and reads them through a transport.  One process-wide
 * state (see Threads above).  Every packet starts with
 * 1F 1B 1B 10 11 12 13 14 15 and a type byte.
 * printer_verified_initial: 1 stores the password (bytes 0x20 to 0x7F, at
 *   most 28 of them) and the option, and clears the verified flag and the
 *   check byte; -1 rejects a password with another byte, one longer than 28
 *   bytes, or a null pointer, and empties the stored password.
 * Creat_set_password_data_packet: type 1, option, length, the password and a
 *   trailing 00; returns 13 + password length (out: 41 bytes suffice).
 * Creat_validation_data_packet: type 2, n, n challenge bytes (n from 8 to 16,
 *   each byte from 0x21 to 0x7E, drawn after srand(time)); the challenge
 *   buffer then holds the reply expected from the printer; returns 11 + n
 *   (out: 27 bytes suffice, challenge: 16).
 * Creat_host_verified_confirmation_data_packet: type 3, the CRC-8 (1-Wire,
 *   polynomial 0x8C reflected) of the last expected reply, three random
 *   bytes; returns 14.
 * CompareData: 1 when the first length bytes are equal (always for length
 *   0), -1 otherwise.  Set_printer_verified sets the flag (returns 1),
 *   Get_printer_verified reads it; nothing else sets it.
 * A null buffer makes a packet builder return 0 and write nothing.  The
 * challenge bounds and the reply transform must match the printer firmware.
 */
TAVIK_API int TAVIK_CALL printer_verified_initial(char *password, unsigned char option);
TAVIK_API unsigned char TAVIK_CALL Creat_set_password_data_packet(char *out);
TAVIK_API unsigned char TAVIK_CALL Creat_validation_data_packet(char *out, char *challenge);
TAVIK_API unsigned char TAVIK_CALL Creat_host_verified_confirmation_data_packet(char *out);
TAVIK_API int TAVIK_CALL CompareData(char *first, char *second, unsigned short length);
TAVIK_API unsigned char TAVIK_CALL Get_printer_verified(void);
TAVIK_API unsigned char TAVIK_CALL Set_printer_verified(unsigned char unused);

#ifdef __cplusplus
}
#endif

#endif /* TAVIK_H */
