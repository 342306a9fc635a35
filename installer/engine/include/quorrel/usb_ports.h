// USB printer ports: finds the port (USB001, USB002, ...) of attached printers
// of the supported vendors, and prints a ticket naming its port on each.
//
// Use from the installation dialog:
//   char label[16] = "USB00X";
//   g_skipLinkedCheck = true;                 // label timer, Windows 8 and later
//   if (FindUsbPrinterPort(sys, label)) ...   // label now "USB001" or similar
//   g_reportLanguage = uiLanguage;
//   ReportUsbPrinterPorts(sys);               // Check USB Port button
//
// Both walk the present interfaces of the USB printing class and read the
// port number from the interface's registry keys.  Nothing here shows a
// message except ReportUsbPrinterPorts.
#pragma once

#include <cstddef>
#include <string>

#include "quorrel/system.h"

namespace quorrel {

// Clear at start; once set the printer's "Linked" value is no longer read.
extern bool g_skipLinkedCheck;
// Language of the report and the tickets (copied from the dialog).
extern LangId g_reportLanguage;

// Size of the registry value buffer.
constexpr std::size_t kUsbValueBufferSize = 261;

// Writes the port name of the first online supported printer into `portName`
// (room for 16 bytes) and returns true; returns false and leaves it unchanged
// when there is none.
bool FindUsbPrinterPort(System& sys, char* portName);

// Shows the ports of all attached supported printers in a message box and
// prints a port ticket on each (one worker each).  True when at least one was
// found; false after the not-found message or a silent device-set failure.
bool ReportUsbPrinterPorts(System& sys);

// The not-found message in a language.
const char* UsbPrinterNotFoundText(LangId language);

// Reads `valueName` of `subKey` ("Control", "Device Parameters") of the
// interface's registry key into `buffer` (kUsbValueBufferSize bytes, zeroed
// first).
bool ReadDeviceClassValue(System& sys, const char* devicePath,
                          const char* subKey, const char* valueName,
                          unsigned char* buffer);

// True when the vendor field of the device path (8 characters from position
// 8) is one of the supported vendors, ignoring letter case.
bool IsSupportedVendor(const char* devicePath);

// Writes the bytes to the device in one synchronous write.
bool WriteRawToUsbPrinter(System& sys, const char* devicePath,
                          const void* data, std::size_t size);

// The complete print job of the port ticket in a language: the ticket text,
// 20 line feeds and the partial cut 1D 56 01.
std::string UsbPortTicket(LangId language, unsigned portNumber);

}  // namespace quorrel
