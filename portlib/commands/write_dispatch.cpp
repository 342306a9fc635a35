#include "commands/write_dispatch.h"

#include <algorithm>
#include <climits>

#include "core/result_codes.h"

namespace tavik {

namespace {

WriteTable g_writers = transportWriters();

}  // namespace

WriteTable transportWriters() {
    return WriteTable{&WriteUsb, &WriteCom, &WriteToNetPort, &WriteLpt};
}

WriteTable setWriteTable(const WriteTable& table) {
    const WriteTable previous = g_writers;
    g_writers = table;
    return previous;
}

bool isKnownPortType(int portType) {
    return portType == PORT_USB || portType == PORT_COM || portType == PORT_NET ||
           portType == PORT_LPT;
}

int dispatchWrite(int portType, int port, const char* data, std::size_t count) {
    // A count beyond what a writer's length holds goes as the most it holds,
    // never wrapped (4 GiB + 5 bytes must not become a write of 5): the
    // writer's result then counts fewer bytes than were built, as for any
    // write that took only part.
    const auto asUnsigned = static_cast<unsigned int>(std::min<std::size_t>(count, UINT_MAX));
    const auto asInt = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    switch (portType) {
    case PORT_USB:
        return g_writers.usb(port, data, asUnsigned);
    case PORT_COM:
        return g_writers.com(static_cast<unsigned short>(port), data, asUnsigned);
    case PORT_NET:
        return g_writers.net(port, data, asInt);
    case PORT_LPT:
        return g_writers.lpt(port, data, asUnsigned);
    default:
        return helpers::kUnknownPortType;
    }
}

}  // namespace tavik
