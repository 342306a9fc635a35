// Internal parts of the USB transport (transport/usb.cpp) that tests reach.
#ifndef TAVIK_TRANSPORT_USB_H
#define TAVIK_TRANSPORT_USB_H

#include <cstdint>
#include <functional>

namespace tavik::usb {

// The largest piece usbportwrite hands to one write.
inline constexpr std::uint32_t kMaxWritePiece = 0xFFFF;

// Writes `length` bytes through `write` in pieces of at most kMaxWritePiece
// bytes, each starting where the bytes taken so far end.  `write` returns the
// bytes it took; 0 (or less) ends the loop.  Returns kAllWritten or
// kWriteStalled.
using PieceWriter = std::function<int(const char* data, std::uint32_t length)>;
int writeInPieces(const PieceWriter& write, std::uint32_t length, const char* data);

// The value of an id text: the last run of hexadecimal digits within its
// first 100 characters, in wrapping 32-bit arithmetic and read as signed;
// any character that is not a hexadecimal digit starts the value afresh at
// 0, so "0x0483" and "vid_0483" give 0x483 and "0483 " gives 0.  A null text
// gives 0.
int parseIdText(const char* text);

}  // namespace tavik::usb

#endif
