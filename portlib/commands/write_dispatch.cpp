#include "commands/write_dispatch.h"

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
    switch (portType) {
    case PORT_USB:
        return g_writers.usb(port, data, static_cast<unsigned int>(count));
    case PORT_COM:
        return g_writers.com(static_cast<unsigned short>(port), data,
                             static_cast<unsigned int>(count));
    case PORT_NET:
        return g_writers.net(port, data, static_cast<int>(count));
    case PORT_LPT:
        return g_writers.lpt(port, data, static_cast<unsigned int>(count));
    default:
        return helpers::kUnknownPortType;
    }
}

}  // namespace tavik
