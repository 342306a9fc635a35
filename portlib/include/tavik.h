/*
 * tavik.h - the port library's public interface.
 *
 * Tavik talks to thermal receipt and label printers directly over four
 * transports (USB printer class, serial, parallel, TCP), with command helpers
 * and the packet builders of a password-based verification handshake.
 *
 * Every call is a plain function that does its whole work before it returns.
 * Open calls return a port number (1 or more: the port's position in its
 * transport's table of open ports; 0 means "the last one opened") or a
 * negative code.  Closing a serial, USB or network port renumbers the ports
 * opened after it.  Nothing is locked: serialise the opens and closes of one
 * transport against every other call on that transport.
 *
 * On Windows the exports use __stdcall and fixed ordinals; nine of them are
 * exported under decorated names (see the .def file).  Elsewhere all 41 are
 * plain C symbols.
 */
#ifndef TAVIK_H
#define TAVIK_H

#ifdef _WIN32
#  include <wchar.h>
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

/* ---- USB printer-class device ------------------------------------------ */
TAVIK_API int TAVIK_CALL OpenUsb(void);
TAVIK_API int TAVIK_CALL OpenUsbTO(int readTimeoutMs);
TAVIK_API int TAVIK_CALL OpenUsbEx(int vendorId, int productId);
TAVIK_API int TAVIK_CALL ReadUsb(int port, char *buffer, unsigned int length);
TAVIK_API int TAVIK_CALL WriteUsb(int port, const char *data, unsigned int length);
TAVIK_API int TAVIK_CALL CloseUsb(int port);
TAVIK_API int TAVIK_CALL usbportwrite(const char *vendorIdText, const char *productIdText,
                                      unsigned int length, const char *data);

/* ---- Serial port -------------------------------------------------------- */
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

/* ---- Parallel port ------------------------------------------------------ */
TAVIK_API int TAVIK_CALL OpenLptA(const char *name);
TAVIK_API int TAVIK_CALL OpenLptW(const tavik_wchar *name);
TAVIK_API int TAVIK_CALL ReadLpt(int port, char *buffer, unsigned int length);
TAVIK_API int TAVIK_CALL WriteLpt(int port, const char *data, unsigned int length);
TAVIK_API int TAVIK_CALL CloseLpt(int port);
TAVIK_API int TAVIK_CALL Lptportwrite(const tavik_wchar *name, unsigned int length, const char *data);

/* ---- Network (TCP) ------------------------------------------------------ */
TAVIK_API int TAVIK_CALL InitNetSev(void);
TAVIK_API int TAVIK_CALL CloseNetServ(void);
TAVIK_API int TAVIK_CALL ConnectNetPort(unsigned int address, int port, int timeoutMs);
TAVIK_API int TAVIK_CALL ConnectNetPortEx(int a, int b, int c, int d, int port, int timeoutMs);
TAVIK_API int TAVIK_CALL WriteToNetPort(int port, const char *data, int length);
TAVIK_API int TAVIK_CALL ReadFromNetPort(int port, char *buffer, int length);
TAVIK_API int TAVIK_CALL CloseNetPor(int port);
TAVIK_API int TAVIK_CALL Netportwrite(unsigned int address, int port, int timeoutMs,
                                      unsigned int length, const char *data);

/* ---- Command helpers ---------------------------------------------------- */
TAVIK_API int TAVIK_CALL SendStringA(int portType, int port, const char *text);
TAVIK_API int TAVIK_CALL SendStringW(int portType, int port, const tavik_wchar *text,
                                     unsigned int codePage);
TAVIK_API int TAVIK_CALL SendHexByStringA(int portType, int port, const char *hexText);
TAVIK_API int TAVIK_CALL SendHexByStringW(int portType, int port, const tavik_wchar *hexText);
TAVIK_API int TAVIK_CALL SendCmd_CutPaper(int portType, int port, int cutMode);
TAVIK_API int TAVIK_CALL SendCmd_LineFeed(int portType, int port, int lineCount);

/* ---- Printer verification handshake ------------------------------------ */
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
