// Moving bytes on an open port's descriptor within time limits: the one place
// of the device schemes that speaks to the operating system.
#ifndef LUMBREL_APP_DEVICES_PORT_IO_H
#define LUMBREL_APP_DEVICES_PORT_IO_H

#include <cstddef>
#include <string>

namespace lumbrelapp::portio {

// Makes transfers on `fd` non-blocking (the waits below bound them); false
// when the descriptor refuses.
bool prepare(int fd);

enum class WriteOutcome { Written, Stalled, Failed, Canceled };

// Asked while a transfer waits: true once the job it is for was cancelled.
struct CancelCheck {
    bool (*canceled)(void *context) = nullptr;
    void *context = nullptr;
};

// How long a transfer for a cancelled job still waits for a printer that
// takes no data, before it gives up (Canceled).
constexpr int kCancelGraceMs = 2000;

// Writes all `length` bytes.  Stalled when the device took no byte for
// `stallMs`; Failed (with the system's error in *error) when the device
// failed or hung up; Canceled when `cancel` says the job was cancelled and
// the device then took no byte for kCancelGraceMs (a printer that still takes
// data gets the rest, so that a label once begun goes out whole).  The bytes
// written before either are not reported: a part is no use to a printer.
WriteOutcome writeAll(int fd, const void *data, std::size_t length, int stallMs, std::string *error,
                      CancelCheck cancel = {});

// Waits until the system has sent everything written to `fd` (its output
// queue, TIOCOUTQ, is empty).  Stalled when the queue did not shrink for
// `stallMs`: the printer stopped taking data after the last write had been
// accepted.  A device without an output queue it can report (a parallel
// port, whose writes end only once the port took the bytes) counts as
// drained.  tcdrain is not used: it waits without limit.
WriteOutcome drainOutput(int fd, int stallMs, std::string *error, CancelCheck cancel = {});

// Reads what has arrived, up to `length` bytes, waiting at most `waitMs` for
// the first: the count, 0 when nothing came, -1 (with *error) when the device
// failed or hung up.  With `endIsHangUp` (a network connection), a read of
// nothing after the device said it was ready is the printer hanging up.
long readSome(int fd, void *buffer, std::size_t length, int waitMs, std::string *error,
              bool endIsHangUp = false);

// Connects a TCP socket to `host`:`port` within `waitMs`: the descriptor,
// non-blocking, or -1 with *error.
int connectTo(const std::string &host, int port, int waitMs, std::string *error);

// A datagram (UDP) socket connected to `port` of the host at the other end
// of the connected socket `connectedFd`: the descriptor, non-blocking, or -1
// with *error.  Being connected, it takes datagrams from that host and port
// only, and a host without a listener there makes the next send or receive
// fail (the host's refusal) instead of waiting.
int openDatagramToPeer(int connectedFd, int port, std::string *error);

// Sends one datagram; false with *error when the system or the host refused.
bool sendDatagram(int fd, const void *data, std::size_t length, std::string *error);

// Receives one datagram into `buffer`, waiting at most `waitMs`: its whole
// length (more than `length` when it was cut to fit), 0 when none came in
// time, -1 with *error when the host refused or the socket failed.
long receiveDatagram(int fd, void *buffer, std::size_t length, int waitMs, std::string *error);

// Drops what the device received and nobody read (terminals only).
void discardInput(int fd);

// Drops what the system still holds to send (terminals only), so that a
// printer that takes data again does not get the rest of a failed job, and
// closing does not wait for it.
void discardOutput(int fd);

// Gives the port up: a terminal's exclusive flag is cleared for the next
// user, and the descriptor closed.
void closePort(int fd);

// Whether the open descriptor is a character device.
bool isCharacterDevice(int fd);

// What a device path is, without taking it: false with *error (the path
// and the system's reason) when it cannot be examined.  With askTerminal
// the device is opened for a moment (not waiting for a carrier, not as
// the controlling terminal) to ask whether it is a terminal; one held
// exclusively by another user (EBUSY) counts as a terminal.
bool examineDevice(const std::string &path, bool askTerminal, bool *character, bool *terminal,
                   std::string *error);

}  // namespace lumbrelapp::portio

#endif
