// What the serial transport shows of its table beyond the exports.
#ifndef TAVIK_TRANSPORT_SERIAL_PORTS_H
#define TAVIK_TRANSPORT_SERIAL_PORTS_H

#include <cstddef>

namespace tavik::com {

// How many serial ports are open in the table.
std::size_t openPortCount();

}  // namespace tavik::com

#endif
