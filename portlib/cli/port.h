// A printer port as the command names it (usb, usb:VVVV:PPPP, com:NAME[@BAUD],
// lpt:NAME, tcp:HOST[:PORT]) and its use through the port library: opening,
// writing everything, reading an answer within a time-out, closing.
#ifndef TAVIK_CLI_PORT_H
#define TAVIK_CLI_PORT_H

#include <cstddef>
#include <string>

namespace tavik::cli {

enum class Transport { Usb, Serial, Parallel, Network };

// The most one write or read call of a port moves, and the piece the
// library's one-call writes hand to a transport's write.
constexpr std::size_t kMaxPiece = 65535;

struct PortAddress {
    std::string text;               // as written on the command line
    Transport transport = Transport::Usb;
    bool usbByIds = false;          // usb:VVVV:PPPP rather than usb
    unsigned vendorId = 0, productId = 0;
    std::string name;               // serial or parallel port name
    unsigned baud = 9600;
    std::string host;               // network printer
    unsigned address = 0;           // its IPv4 address, once resolved
    int tcpPort = 9100;
};

// Reads a port from its text; false with a message when the text is no port.
bool parsePort(const std::string& text, PortAddress* where, std::string* error);

// What went wrong, for the one-line message and the exit status.
struct Failure {
    int exitCode = 0;
    std::string what;     // "could not be opened", ...
    std::string call;     // the library call whose result decided, if any
    int result = 0;
};

// Looks up the address of a network printer's host; false with the failure
// filled in when it has none.
bool resolvePort(PortAddress* where, Failure* failure);

enum class ReadOutcome { Complete, NoAnswer, Failed };

// An open port of the library.  The destructor closes it.
class Port {
public:
    // Opens the port; `connectTimeoutMs` bounds a network connection, its
    // sends and each of its receives.
    // False with the failure filled in when it does not open.
    bool open(const PortAddress& where, int connectTimeoutMs, Failure* failure);
    ~Port();
    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int portType() const;
    int number() const { return number_; }

    // Writes all `length` bytes, going on after a write that takes only
    // part; false with the failure filled in.  `written`, when given, tells
    // how many went either way.
    bool writeAll(const char* data, std::size_t length, Failure* failure, std::size_t* written = nullptr);
    // Writes one piece (at most kMaxPiece bytes) and returns the bytes taken, 0
    // or less for a failure with `failure` filled in.
    long writePiece(const char* data, std::size_t length, Failure* failure);

    // Reads until `length` bytes have come or `timeoutMs` has passed since
    // the call; `got` tells how many came.
    // NoAnswer and Failed fill in the failure.
    ReadOutcome read(char* buffer, std::size_t length, int timeoutMs, std::size_t* got, Failure* failure);

    void close();

private:
    const PortAddress* address_ = nullptr;
    int number_ = 0;
    bool open_ = false;
    bool networkStarted_ = false;
};

// Sends a whole buffer with the transport's one-call write (open, write
// everything, close); false with the failure filled in.
bool sendAtOnce(const PortAddress& where, const std::string& data, int connectTimeoutMs, Failure* failure);


}  // namespace tavik::cli

#endif
