// Hands the bytes a command helper built to the write operation of the
// transport that a port type names.
#ifndef TAVIK_COMMANDS_WRITE_DISPATCH_H
#define TAVIK_COMMANDS_WRITE_DISPATCH_H

#include <cstddef>

#include "tavik.h"

namespace tavik {

// The write operations the command helpers call, one per port type.  The
// library fills it with the transports' own write exports; a test can put
// writers of its own in to watch what the helpers send.
struct WriteTable {
    int (TAVIK_CALL* usb)(int port, const char* data, unsigned int length);
    int (TAVIK_CALL* com)(unsigned short port, const char* data, unsigned int length);
    int (TAVIK_CALL* net)(int port, const char* data, int length);
    int (TAVIK_CALL* lpt)(int port, const char* data, unsigned int length);
};

// The transports' own writers.
WriteTable transportWriters();

// Puts a table of writers in place and returns the one it replaced.
WriteTable setWriteTable(const WriteTable& table);

bool isKnownPortType(int portType);

// Makes exactly one write call with all `count` bytes (or, when the writer's
// length cannot hold `count`, with the most it holds: UINT_MAX, INT_MAX for
// the network) and returns the writer's result unchanged; for an unknown port type makes no call and
// returns helpers::kUnknownPortType.  The serial writer gets the port number
// narrowed to 16 bits, the others get it as it is.
int dispatchWrite(int portType, int port, const char* data, std::size_t count);

}  // namespace tavik

#endif
