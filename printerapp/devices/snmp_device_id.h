// A network printer's IEEE-1284 device ID over SNMPv1: the GetRequest for
// one object, the strict reading of its GetResponse, and the query of the
// printer's agent that the socket scheme's device ID callback makes.
//
// Only what this query needs is encoded and read: definite lengths (short
// and long form), INTEGER, OCTET STRING, OBJECT IDENTIFIER, SEQUENCE and the
// two PDUs.  A response is taken only when it is whole and well formed and
// answers the request that was sent: same version, community, request-id
// and object, error-status 0, and a value that is an OCTET STRING.
#ifndef LUMBREL_APP_DEVICES_SNMP_DEVICE_ID_H
#define LUMBREL_APP_DEVICES_SNMP_DEVICE_ID_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumbrelapp::snmp {

using Oid = std::vector<std::uint32_t>;
using Bytes = std::vector<unsigned char>;

// The objects that hold a printer's device ID, in the order they are asked:
// the Printer Port Monitor MIB's, then the ones of three makers' MIBs.
const std::vector<Oid> &DeviceIdOids();

// The community the query uses.
constexpr const char *kCommunity = "public";

// The largest response read; a larger datagram is refused (a device ID is
// far shorter).
constexpr std::size_t kMaxMessage = 4096;

// One GetRequest: its request-id and the object asked for.
struct Request {
    std::int32_t id = 0;
    Oid oid;
};

// The SNMPv1 GetRequest message for `request`; empty when the OID cannot
// be encoded (fewer than two arcs, a first arc above 2, a second above 39
// under arcs 0 and 1).
Bytes EncodeGetRequest(const Request &request, const std::string &community);

enum class Answer {
    Value,     // the object's OCTET STRING value is in *value
    NoValue,   // a response to this request, but without a value: an
               // error-status (noSuchName, ...) or a value of another type
    NotOurs,   // malformed, or not the response to this request
};

// Reads `size` bytes as the GetResponse to `request` sent with `community`.
// *why says what was wrong (NoValue, NotOurs).
Answer DecodeGetResponse(const unsigned char *data, std::size_t size, const Request &request,
                         const std::string &community, std::string *value, std::string *why);

// A device ID as the printer sent it, made usable: line ends (some printers
// put one after each field) become ';', and trailing NULs and blanks go.
// False (and *id untouched) when what is left is empty or holds a NUL.
bool CleanDeviceId(const std::string &value, std::string *id);

// Asks the SNMP agent on `agentPort` (161) of the host at the other end of
// the connected socket `connectedFd` for its device ID, with a GetRequest
// for each of DeviceIdOids() (sent again each second, for a datagram lost
// on the way), and waits for the first response that holds one, at most
// `waitMs`.  False with *error when no agent answered in time, the host
// refused (no agent), or every object was answered without a device ID.
bool QueryDeviceId(int connectedFd, int agentPort, int waitMs, std::string *id, std::string *error);

}  // namespace lumbrelapp::snmp

#endif
