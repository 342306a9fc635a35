// Internal parts of the USB transport (transport/usb.cpp) that tests reach.
#ifndef TAVIK_TRANSPORT_USB_H
#define TAVIK_TRANSPORT_USB_H

namespace tavik::usb {

// The value of an id text: the last run of hexadecimal digits within its
// first 100 characters, in wrapping 32-bit arithmetic and read as signed;
// any character that is not a hexadecimal digit starts the value afresh at
// 0, so "0x0483" and "vid_0483" give 0x483 and "0483 " gives 0.  A null text
// gives 0.
int parseIdText(const char* text);

}  // namespace tavik::usb

#endif
