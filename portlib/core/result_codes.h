// Result codes that callers of the port library see, by operation family.
// The same number can mean different things in different operations; each
// family's meaning is documented where the caller looks (tavik.h).
#ifndef TAVIK_CORE_RESULT_CODES_H
#define TAVIK_CORE_RESULT_CODES_H

namespace tavik {
// Filled in by each transport and by the command helpers as they are built;
// keep one named constant per code here.
}  // namespace tavik

// Network transport.
namespace tavik::net {
// InitNetSev
constexpr int kSocketsReady = 1;
constexpr int kSocketsFailed = 0;
// CloseNetServ
constexpr int kSocketsReleased = 1;
constexpr int kReleaseFailed = 0;
// ConnectNetPort, ConnectNetPortEx (success: the new port number)
constexpr int kConnectNoSocket = -1;      // no socket (also: sockets not started)
constexpr int kConnectModeFailed = -2;    // non-blocking or blocking mode not set
constexpr int kConnectNotMade = -3;       // refused, unreachable or silent printer
constexpr int kConnectWaitFailed = -4;    // the wait for the connection failed
// WriteToNetPort, ReadFromNetPort (success: bytes moved; 0 from a read: peer closed)
constexpr int kTransferFailed = -1;
// WriteToNetPort, ReadFromNetPort, CloseNetPor
constexpr int kUnknownPort = -2;
// CloseNetPor
constexpr int kClosed = 1;
constexpr int kCloseFailed = 0;
// Netportwrite
constexpr int kAllSent = 0;
constexpr int kNoSockets = -1;
constexpr int kNoConnection = -2;
constexpr int kSendFailed = -3;
}  // namespace tavik::net

// Parallel transport.
namespace tavik::lpt {
// OpenLptA, OpenLptW (success: the new port number)
constexpr int kOpenFailed = -1;
constexpr int kOpenNoMemory = -2;
// ReadLpt, WriteLpt (success: bytes moved)
constexpr int kNothingMoved = 0;          // also: unknown or closed port
// CloseLpt
constexpr int kClosed = 1;
constexpr int kNotClosed = 0;             // unknown or closed port, or the close failed
// Lptportwrite
constexpr int kAllWritten = 0;
constexpr int kPortNotOpened = -1;
constexpr int kWriteStalled = -2;         // a write moved no byte; the port was closed
}  // namespace tavik::lpt

// Command helpers (success: the transport write's own result, unchanged).
namespace tavik::helpers {
// SendHexByStringA, SendHexByStringW
constexpr int kHexNoMemory = -1;          // no memory for the byte buffer
constexpr int kHexNoBytes = -2;           // no byte, an invalid character, or a null text
// SendStringA, SendStringW
constexpr int kNullText = -2;             // a null text pointer
// every helper
constexpr int kUnknownPortType = -3;
// SendCmd_LineFeed
constexpr int kLineFeedNoMemory = -4;     // no memory for the line-feed buffer
}  // namespace tavik::helpers

// Verification handshake.
namespace tavik::verify {
// printer_verified_initial
constexpr int kPasswordStored = 1;
constexpr int kPasswordRejected = -1;     // a byte outside 0x20..0x7F, over 28 bytes, or null
// CompareData
constexpr int kSame = 1;
constexpr int kDifferent = -1;
}  // namespace tavik::verify

// USB discovery and transport.
namespace tavik::usb {
// Discovery, and OpenUsb, OpenUsbTO, OpenUsbEx (success: the new port number)
constexpr int kFound = 0;                 // discovery only: the opener ran
constexpr int kNoPrinter = -1;            // no matching active interface among the first 20
constexpr int kPathUnreadable = -2;       // an interface's device path could not be read
constexpr int kNoInterfaceList = -3;      // the system gave no list of printer interfaces
constexpr int kIdOutOfRange = -4;         // exact-id mode: an id outside 0 to 65535
// OpenUsbTO
constexpr int kOpenFailed = -1;           // found, but a channel would not open
// ReadUsb (success: bytes read)
constexpr int kNothingRead = 0;           // time-out, failure, unknown port or no read channel
// WriteUsb (success: bytes written)
constexpr int kWriteFailed = 0;
constexpr int kUnknownPort = -1;          // no such port, or it has no write channel
// CloseUsb
constexpr int kClosed = 1;
constexpr int kNotClosed = 0;             // unknown port, a channel missing, or the close failed
// usbportwrite
constexpr int kAllWritten = 0;
constexpr int kBadVendorText = -1;        // the vendor id text gives 0 or less
constexpr int kBadProductText = -2;       // the product id text gives 0 or less
constexpr int kIdTooLarge = -3;           // an id above 65535
constexpr int kPrinterNotOpened = -4;     // OpenUsbEx found or opened no printer
constexpr int kWriteStalled = -10;        // a write moved no byte; the port was closed
}  // namespace tavik::usb

// Serial transport.
namespace tavik::com {
// OpenCOM, OpenComW, comportwrite (success: the new port number); OpenComA
constexpr int kOpenFailed = -1;           // the device could not be opened (absent or in use)
constexpr int kNoTimeoutMemory = -2;      // no memory for the time-out settings
constexpr int kNoSettingsMemory = -3;     // no memory for the line settings (or the table entry)
// OpenComW, comportwrite: line settings out of range, checked in this order
constexpr int kBadDataBits = -12;         // data bits outside 4 to 8
constexpr int kBadParity = -13;           // parity code above 4
constexpr int kBadDtrMode = -14;          // DTR mode above 2
constexpr int kBadStopBits = -15;         // stop-bits code above 2
// ReadCom, WriteCom (success: bytes moved), CloseCom (success: non-zero)
constexpr int kNothingMoved = 0;          // unknown port, or the transfer or close failed
// comportwrite
constexpr int kAllWritten = 0;
constexpr int kWriteStalled = -10;        // a write moved no byte; the port was closed
constexpr unsigned int kPieceSize = 65535;  // bytes handed to one write
}  // namespace tavik::com

#endif
