// Result codes that callers of the port library see, by operation family,
// under the short names the library uses.  The numbers are those of the
// public names in tavik.h, where each family's meaning is documented; the
// same number can mean different things in different operations.
#ifndef TAVIK_CORE_RESULT_CODES_H
#define TAVIK_CORE_RESULT_CODES_H

#include "tavik.h"

// Network transport.
namespace tavik::net {
// InitNetSev
constexpr int kSocketsReady = TAVIK_NET_SOCKETS_READY;
constexpr int kSocketsFailed = TAVIK_NET_SOCKETS_FAILED;
// CloseNetServ
constexpr int kSocketsReleased = TAVIK_NET_SOCKETS_RELEASED;
constexpr int kReleaseFailed = TAVIK_NET_RELEASE_FAILED;
// ConnectNetPort, ConnectNetPortEx (success: the new port number)
constexpr int kConnectNoSocket = TAVIK_NET_NO_SOCKET;        // no socket (also: sockets not started, no memory)
constexpr int kConnectModeFailed = TAVIK_NET_MODE_FAILED;    // non-blocking or blocking mode not set
constexpr int kConnectNotMade = TAVIK_NET_NOT_CONNECTED;     // refused, unreachable or silent printer
constexpr int kConnectWaitFailed = TAVIK_NET_WAIT_FAILED;    // the wait for the connection failed
// WriteToNetPort, ReadFromNetPort (success: bytes moved; 0 from a read: peer closed)
constexpr int kTransferFailed = TAVIK_NET_TRANSFER_FAILED;
// WriteToNetPort, ReadFromNetPort, CloseNetPor
constexpr int kUnknownPort = TAVIK_NET_UNKNOWN_PORT;
// CloseNetPor
constexpr int kClosed = TAVIK_NET_CLOSED;
constexpr int kCloseFailed = TAVIK_NET_CLOSE_FAILED;
// Netportwrite
constexpr int kAllSent = TAVIK_NET_ALL_SENT;
constexpr int kNoSockets = TAVIK_NET_NO_SOCKETS;
constexpr int kNoConnection = TAVIK_NET_NO_CONNECTION;
constexpr int kSendFailed = TAVIK_NET_SEND_FAILED;
}  // namespace tavik::net

// Parallel transport.
namespace tavik::lpt {
// OpenLptA, OpenLptW (success: the new port number)
constexpr int kOpenFailed = TAVIK_LPT_OPEN_FAILED;
constexpr int kOpenNoMemory = TAVIK_LPT_NO_MEMORY;
// ReadLpt, WriteLpt (success: bytes moved)
constexpr int kNothingMoved = TAVIK_LPT_NOTHING_MOVED;       // also: unknown or closed port
// CloseLpt
constexpr int kClosed = TAVIK_LPT_CLOSED;
constexpr int kNotClosed = TAVIK_LPT_NOT_CLOSED;             // unknown or closed port, or the close failed
// Lptportwrite
constexpr int kAllWritten = TAVIK_LPT_ALL_WRITTEN;
constexpr int kPortNotOpened = TAVIK_LPT_PORT_NOT_OPENED;
constexpr int kWriteStalled = TAVIK_LPT_WRITE_STALLED;       // a write moved no byte; the port was closed
}  // namespace tavik::lpt

// Command helpers (success: the transport write's own result, unchanged).
namespace tavik::helpers {
// SendHexByStringA, SendHexByStringW; SendStringW
constexpr int kNoMemory = TAVIK_HELPER_NO_MEMORY;            // no memory for the bytes to send
constexpr int kHexNoMemory = kNoMemory;
constexpr int kHexNoBytes = TAVIK_HELPER_NO_BYTES;           // no byte, an invalid character, or a null text
// SendStringA, SendStringW
constexpr int kNullText = TAVIK_HELPER_NULL_TEXT;            // a null text pointer
// every helper
constexpr int kUnknownPortType = TAVIK_HELPER_UNKNOWN_PORT_TYPE;
// SendCmd_LineFeed
constexpr int kLineFeedNoMemory = TAVIK_HELPER_LINE_FEED_NO_MEMORY;
}  // namespace tavik::helpers

// Verification handshake.
namespace tavik::verify {
// printer_verified_initial
constexpr int kPasswordStored = TAVIK_VERIFY_PASSWORD_STORED;
constexpr int kPasswordRejected = TAVIK_VERIFY_PASSWORD_REJECTED;   // a byte outside 0x20..0x7F, over 28 bytes, or null
// CompareData
constexpr int kSame = TAVIK_VERIFY_SAME;
constexpr int kDifferent = TAVIK_VERIFY_DIFFERENT;
}  // namespace tavik::verify

// USB discovery and transport.
namespace tavik::usb {
// Discovery, and OpenUsb, OpenUsbTO, OpenUsbEx (success: the new port number)
constexpr int kFound = 0;                                    // discovery only: the opener ran
constexpr int kNoPrinter = TAVIK_USB_NO_PRINTER;             // no matching active interface among the first 20
constexpr int kPathUnreadable = TAVIK_USB_PATH_UNREADABLE;   // an interface's device path could not be read
constexpr int kNoMemory = TAVIK_USB_NO_MEMORY;               // an open ran out of memory
constexpr int kNoInterfaceList = TAVIK_USB_NO_PRINTER_LIST;  // the system gave no list of printer interfaces
constexpr int kIdOutOfRange = TAVIK_USB_ID_OUT_OF_RANGE;     // exact-id mode: an id outside 0 to 65535
// OpenUsbTO
constexpr int kOpenFailed = TAVIK_USB_OPEN_FAILED;           // found, but a channel would not open
// ReadUsb (success: bytes read)
constexpr int kNothingRead = TAVIK_USB_NOTHING_READ;         // time-out, failure, unknown port or no read channel
// WriteUsb (success: bytes written)
constexpr int kWriteFailed = TAVIK_USB_WRITE_FAILED;
constexpr int kUnknownPort = TAVIK_USB_UNKNOWN_PORT;         // no such port, or it has no write channel
// CloseUsb
constexpr int kClosed = TAVIK_USB_CLOSED;
constexpr int kNotClosed = TAVIK_USB_NOT_CLOSED;             // unknown port, a channel missing, or the close failed
// usbportwrite
constexpr int kAllWritten = TAVIK_USB_ALL_WRITTEN;
constexpr int kBadVendorText = TAVIK_USB_BAD_VENDOR_TEXT;    // the vendor id text gives 0 or less
constexpr int kBadProductText = TAVIK_USB_BAD_PRODUCT_TEXT;  // the product id text gives 0 or less
constexpr int kIdTooLarge = TAVIK_USB_ID_TOO_LARGE;          // an id above 65535
constexpr int kPrinterNotOpened = TAVIK_USB_PRINTER_NOT_OPENED;  // OpenUsbEx found or opened no printer
constexpr int kWriteStalled = TAVIK_USB_WRITE_STALLED;       // a write moved no byte; the port was closed
}  // namespace tavik::usb

// Serial transport.
namespace tavik::com {
// OpenCOM, OpenComW, comportwrite (success: the new port number); OpenComA
constexpr int kOpenFailed = TAVIK_COM_OPEN_FAILED;           // the device could not be opened (absent or in use)
constexpr int kNoTimeoutMemory = TAVIK_COM_NO_TIMEOUT_MEMORY;    // no memory for the time-out settings
constexpr int kNoSettingsMemory = TAVIK_COM_NO_SETTINGS_MEMORY;  // no memory for the line settings (or the table entry)
// OpenComW, comportwrite: line settings out of range, checked in this order
constexpr int kBadDataBits = TAVIK_COM_BAD_DATA_BITS;        // data bits outside 4 to 8
constexpr int kBadParity = TAVIK_COM_BAD_PARITY;             // parity code above 4
constexpr int kBadDtrMode = TAVIK_COM_BAD_DTR_MODE;          // DTR mode above 2
constexpr int kBadStopBits = TAVIK_COM_BAD_STOP_BITS;        // stop-bits code above 2
// ReadCom, WriteCom (success: bytes moved), CloseCom (success: non-zero)
constexpr int kNothingMoved = TAVIK_COM_NOTHING_MOVED;       // unknown port, or the transfer or close failed
constexpr int kNotClosed = TAVIK_COM_NOT_CLOSED;
constexpr int kClosed = TAVIK_COM_CLOSED;
// comportwrite
constexpr int kAllWritten = TAVIK_COM_ALL_WRITTEN;
constexpr int kWriteStalled = TAVIK_COM_WRITE_STALLED;       // a write moved no byte; the port was closed
}  // namespace tavik::com

#endif
