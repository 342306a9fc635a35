// What the command needs from the operating system beyond the port library:
// its arguments as UTF-8, files and standard input as bytes, whether standard
// error is a terminal, host names, and the printers and ports that exist.
// One file per system implements it (system_linux.cpp, system_windows.cpp).
#ifndef TAVIK_CLI_SYSTEM_H
#define TAVIK_CLI_SYSTEM_H

#include <string>
#include <vector>

namespace tavik::cli {

// Sets up the console (text in UTF-8, standard input in binary) and returns
// the program's arguments after its name, as UTF-8.
std::vector<std::string> startProgram(int argc, char** argv);

// The whole content of a file named in UTF-8, or of standard input; false
// with the reason (the system's words: "Is a directory", ...) when it cannot
// be read whole.
bool readFile(const std::string& path, std::string* bytes, std::string* reason);
bool readStandardInput(std::string* bytes, std::string* reason);

// Whether standard error is shown on a terminal (for the progress line).
bool standardErrorIsTerminal();

// The IPv4 address of a host name, first octet in the most significant byte;
// false when the name has none.
bool resolveHost(const std::string& name, unsigned int* address);

struct UsbPrinterEntry {
    bool idsKnown = false;     // false: the ids could not be read
    unsigned vendorId = 0;
    unsigned productId = 0;
    std::string path;          // the device path or node that the system opens
};

struct PortEntry {
    std::string name;          // what the library takes (COM3, LPT1, ttyUSB0)
    std::string path;          // the device behind it
};

// USB printer-class devices in the order the library's search meets them.
std::vector<UsbPrinterEntry> listUsbPrinters();
std::vector<PortEntry> listSerialPorts();
std::vector<PortEntry> listParallelPorts();

}  // namespace tavik::cli

#endif
