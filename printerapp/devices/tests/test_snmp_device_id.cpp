// The SNMPv1 device ID query: the GetRequest's bytes, the strict reading of
// GetResponses (a table of good and malformed ones), and the query against
// an agent on a loopback UDP socket that answers wrongly, late, never, or
// is not there.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "snmp_device_id.h"

namespace {

using lumbrelapp::snmp::Answer;
using lumbrelapp::snmp::Bytes;
using lumbrelapp::snmp::Request;

// BER elements built by hand, with the length in the form asked for.
Bytes tlv(unsigned char tag, const Bytes &content, int lengthBytes = 0) {
    // With lengthBytes 0 the length takes its shortest form: 19 bytes of content give the single
    // byte 13, 300 bytes give 82 01 2C. A nonzero lengthBytes forces the long form even on short
    // content, so 19 bytes with lengthBytes 2 give 82 00 13. BER allows this, and the table of
    // responses needs it. The automatic form stops at two length bytes, so content must stay below
    // 65536 bytes.
    Bytes out{tag};
    const std::size_t n = content.size();
    if (lengthBytes == 0 && n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        if (lengthBytes == 0) lengthBytes = n < 0x100 ? 1 : 2;
        out.push_back(static_cast<unsigned char>(0x80 | lengthBytes));
        // Most significant byte first, as BER wants it.
        for (int i = lengthBytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>((n >> (8 * i)) & 0xFF));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// An empty part adds nothing, which is how Parts leaves out an element such as a cleared value.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// 1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1, the first object asked.
const Bytes kPwgOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x95, 0x0B, 0x01, 0x02, 0x01, 0x02, 0x01, 0x01, 0x03, 0x01};
// Its id must stay equal to the number in kId and its OID to the one kPwgOid encodes, or even the
// unchanged response of Parts would count as an answer to something else.
const Request kRequest{0x1234, lumbrelapp::snmp::DeviceIdOids()[0]};
// A whole INTEGER element, tag and length included: 0x1234 in two bytes.
const Bytes kId = {0x02, 0x02, 0x12, 0x34};
// INTEGER 0, which serves as the version (SNMPv1 is sent as 0), as error-status and as
// error-index.
const Bytes kZero = {0x02, 0x01, 0x00};

// A GetResponse made of its parts, each replaceable.
struct Parts {
    // The defaults together form the good response to kRequest. Each member except pduTag holds
    // complete bytes with tag and length, so that a case can also replace a tag or write a false
    // length.
    Bytes version = kZero;
    Bytes community = tlv(0x04, text("public"));
    unsigned char pduTag = 0xA2;
    Bytes id = kId, status = kZero, index = kZero;
    Bytes oid = tlv(0x06, kPwgOid);
    Bytes value = tlv(0x04, text("MFG:Maker;CMD:TSPL;"));
    // Empty in a good response. The first goes inside the binding list behind the binding, the
    // second behind the whole message.
    Bytes afterBinding, afterMessage;
    // Builds from the inside out, so the enclosing lengths are computed after a change and always
    // fit. A case that breaks one element therefore tests that element, not a wrong length further
    // out.
    Bytes build() const {
        const Bytes binding = tlv(0x30, cat({oid, value}));
        const Bytes pdu = tlv(pduTag, cat({id, status, index, tlv(0x30, cat({binding, afterBinding}))}));
        return cat({tlv(0x30, cat({version, community, pdu})), afterMessage});
    }
};

TEST(SnmpDeviceId, TheGetRequestIsTheSnmpV1MessageForTheObject) {
    // A request carries NULL (05 00) in the place where the response will have the value.
    const Bytes binding = tlv(0x30, cat({tlv(0x06, kPwgOid), {0x05, 0x00}}));
    const struct {
        std::int32_t id;
        Bytes idBytes;
    } cases[] = {{5, {0x02, 0x01, 0x05}},
                 {200, {0x02, 0x02, 0x00, 0xC8}},   // a leading 0 keeps it positive
                 {0x7FFFFFFF, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // The binding is wrapped in 0x30 a second time because the PDU holds a list of bindings,
        // even when there is one.
        const Bytes want = tlv(0x30, cat({kZero, tlv(0x04, text("public")),
                                          tlv(0xA0, cat({c.idBytes, kZero, kZero, tlv(0x30, binding)}))}));
        EXPECT_EQ(lumbrelapp::snmp::EncodeGetRequest({c.id, kRequest.oid}, "public"), want);
    }
    // Lengths of 128 and more take the long form; arcs above 127 several bytes.
    const std::string community(300, 'c');
    // The 300-byte community pushes the message past 255 bytes, so its length needs two bytes, and
    // 10642 is an arc that needs two.
    const Bytes longOne = lumbrelapp::snmp::EncodeGetRequest({1, {1, 3, 6, 1, 4, 1, 10642, 1, 3, 0}}, community);
    // The first two arcs share a byte: 1 * 40 + 3 = 43 = 2B. 10642 is 83 * 128 + 18, so it becomes
    // D3 (83 with the top bit set, more follows) and 12.
    const Bytes oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xD3, 0x12, 0x01, 0x03, 0x00};
    EXPECT_EQ(longOne, tlv(0x30, cat({kZero, tlv(0x04, text(community)),
                                       tlv(0xA0, cat({{0x02, 0x01, 0x01}, kZero, kZero,
                                                      tlv(0x30, tlv(0x30, cat({tlv(0x06, oid), {0x05, 0x00}})))}))})));
    ASSERT_GE(longOne.size(), 4u);
    EXPECT_EQ(longOne[1], 0x82);
    // An OID without an encoding gives no request.
    EXPECT_TRUE(lumbrelapp::snmp::EncodeGetRequest({1, {1}}, "public").empty());
    // Under a first arc of 1 the second must be below 40: 1 * 40 + 40 = 80 is already the byte for
    // 2.0. The lone arc above has no second one to form that byte with.
    EXPECT_TRUE(lumbrelapp::snmp::EncodeGetRequest({1, {1, 40, 1}}, "public").empty());
}

TEST(SnmpDeviceId, OnlyAWholeWellFormedResponseToTheRequestGivesItsValue) {
    // The same text as the default value in Parts; the two must change together.
    const std::string id = "MFG:Maker;CMD:TSPL;";
    const struct {
        const char *what;
        // Spoils one aspect of a fresh good response, so a wrong result points to that aspect.
        std::function<void(Parts &)> change;
        // Value is a string for the object asked. NoValue is a proper response to this request
        // that brings no string, so the object is settled. NotOurs is a packet that does not count
        // as a response to it, whether malformed or meant for another request.
        Answer answer;
    } cases[] = {
        {"a good response", [](Parts &) {}, Answer::Value},
        {"long-form lengths", [](Parts &p) { p.value = tlv(0x04, text("MFG:Maker;CMD:TSPL;"), 2); }, Answer::Value},
        {"the request-id in more bytes than needed", [](Parts &p) { p.id = {0x02, 0x03, 0x00, 0x12, 0x34}; },
         Answer::Value},
        {"a noSuchName error-status", [](Parts &p) { p.status = {0x02, 0x01, 0x02}; p.index = {0x02, 0x01, 0x01}; },
         Answer::NoValue},
        {"a value that is not a string", [](Parts &p) { p.value = {0x02, 0x01, 0x07}; }, Answer::NoValue},
        {"a NULL value", [](Parts &p) { p.value = {0x05, 0x00}; }, Answer::NoValue},
        {"another request-id", [](Parts &p) { p.id = {0x02, 0x02, 0x12, 0x35}; }, Answer::NotOurs},
        {"a negative request-id", [](Parts &p) { p.id = {0x02, 0x02, 0x92, 0x34}; }, Answer::NotOurs},
        {"a request-id of 5 bytes", [](Parts &p) { p.id = {0x02, 0x05, 0x00, 0x00, 0x00, 0x12, 0x34}; },
         Answer::NotOurs},
        {"an empty request-id", [](Parts &p) { p.id = {0x02, 0x00}; }, Answer::NotOurs},
        {"SNMPv2c", [](Parts &p) { p.version = {0x02, 0x01, 0x01}; }, Answer::NotOurs},
        {"another community", [](Parts &p) { p.community = tlv(0x04, text("privat")); }, Answer::NotOurs},
        {"a GetRequest", [](Parts &p) { p.pduTag = 0xA0; }, Answer::NotOurs},
        {"a trap", [](Parts &p) { p.pduTag = 0xA4; }, Answer::NotOurs},
        {"another object", [](Parts &p) { p.oid = tlv(0x06, {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00}); },
         Answer::NotOurs},
        {"the object's name cut short", [](Parts &p) { p.oid = tlv(0x06, Bytes(kPwgOid.begin(), kPwgOid.end() - 1)); },
         Answer::NotOurs},
        {"the name as a string", [](Parts &p) { p.oid = tlv(0x04, kPwgOid); }, Answer::NotOurs},
        {"no value", [](Parts &p) { p.value.clear(); }, Answer::NotOurs},
        {"bytes after the value", [](Parts &p) { p.value = cat({p.value, kZero}); }, Answer::NotOurs},
        {"a second binding", [](Parts &p) { p.afterBinding = tlv(0x30, cat({p.oid, p.value})); }, Answer::NotOurs},
        {"bytes after the message", [](Parts &p) { p.afterMessage = {0x00}; }, Answer::NotOurs},
        {"a value's multi-byte tag", [](Parts &p) { p.value = {0x1F, 0x04, 0x01, 0x41}; }, Answer::NotOurs},
        {"a value's length past its binding", [](Parts &p) { p.value = {0x04, 0x30, 0x41}; }, Answer::NotOurs},
        {"an indefinite length", [](Parts &p) { p.value = {0x04, 0x80, 0x41, 0x00, 0x00}; }, Answer::NotOurs},
        {"a length of 5 bytes", [](Parts &p) { p.value = {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x41}; },
         Answer::NotOurs},
        {"a long-form length cut short", [](Parts &p) { p.value = {0x04, 0x82, 0x00}; }, Answer::NotOurs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Parts parts;
        c.change(parts);
        const Bytes packet = parts.build();
        std::string value, why;
        EXPECT_EQ(lumbrelapp::snmp::DecodeGetResponse(packet.data(), packet.size(), kRequest, "public", &value, &why),
                  c.answer)
            << why;
        // Any other answer has to leave a reason in `why`.
        if (c.answer == Answer::Value) EXPECT_EQ(value, id);
        else EXPECT_NE(why, "");
        // No prefix of a response is one.
        for (std::size_t cut = 0; c.answer == Answer::Value && cut < packet.size(); ++cut) {
            // The buffer stays whole and the size passed shrinks, starting at 0. The outer length
            // then promises more than the size allows, which the decoder has to notice.
            EXPECT_EQ(lumbrelapp::snmp::DecodeGetResponse(packet.data(), cut, kRequest, "public", &value, &why),
                      Answer::NotOurs)
                << "cut at " << cut;
        }
    }
    // Nothing larger than a response is read.
    Parts big;
    // The value alone has kMaxMessage bytes, so the headers around it take the packet over the
    // limit.
    big.value = tlv(0x04, Bytes(lumbrelapp::snmp::kMaxMessage, 'A'));
    const Bytes packet = big.build();
    std::string value, why;
    EXPECT_EQ(lumbrelapp::snmp::DecodeGetResponse(packet.data(), packet.size(), kRequest, "public", &value, &why),
              Answer::NotOurs);
}

TEST(SnmpDeviceId, TheDeviceIdHasItsLineEndsAsSemicolonsAndNoTrailingPadding) {
    const struct {
        // A std::string with an explicit length where the value holds NUL bytes, since a plain
        // literal would end at the first one. Padding at the end is cut, but a NUL in the middle
        // refuses the whole value. CR LF becomes one semicolon, and a line end at the very end
        // becomes none.
        std::string value;
        const char *id;   // null: refused
    } cases[] = {
        {"MFG:Maker;CMD:TSPL;", "MFG:Maker;CMD:TSPL;"},
        {"MFG:Maker\nCMD:TSPL\r\nMDL:X\n", "MFG:Maker;CMD:TSPL;MDL:X"},
        {std::string("MFG:Maker;CMD:TSPL; \0\0", 23), "MFG:Maker;CMD:TSPL;"},
        {std::string("MFG:Maker;\0CMD:TSPL;", 20), nullptr},
        {std::string(" \n\0", 3), nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // A refused value must leave the caller's string as it was.
        std::string id = "untouched";
        EXPECT_EQ(lumbrelapp::snmp::CleanDeviceId(c.value, &id), c.id != nullptr);
        EXPECT_EQ(id, c.id != nullptr ? c.id : "untouched");
    }
}

// ---- The query against an agent on loopback.

int udpSocket(int *port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and tests running side by side do not
    // collide; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A TCP connection to a listener on 127.0.0.1, as the printer's socket.
struct Connection {
    // The listener stays open as long as the connection: nobody accepts it, and closing the
    // listener would reset it. `fd` is -1 when the setup failed, which the tests assert on first.
    int listener = -1, fd = -1;
    Connection() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This succeeds without an accept, because the system completes the handshake for the
        // listen queue. No data is sent; the query gets this socket and a UDP port but no address,
        // so the socket is what tells it the host.
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Connection() {
        if (fd >= 0) close(fd);
        if (listener >= 0) close(listener);
    }
};

// The request-id and OID of a GetRequest the agent got (the test's own
// reading: the encoder's bytes are shown above).
bool readRequest(const Bytes &packet, Request *request) {
    // 30 L 02 01 00 04 06 "public" A0 L 02 n ID...
    std::size_t at = 2 + 3 + 8;
    // `at` is 13 here, the tag of the PDU, provided the outer length fits in one byte. The 17
    // bytes demanded reach up to the length byte of the request-id at offset 16.
    if (packet.size() < at + 4 || packet[at] != 0xA0) return false;
    // Steps over A0 and its length to the request-id's tag, at offset 15.
    at += 2;
    const std::size_t n = packet[at + 1];
    std::uint32_t id = 0;
    // Big-endian: 12 34 gives 0x1234.
    for (std::size_t i = 0; i < n; ++i) id = (id << 8) | packet[at + 2 + i];
    request->id = static_cast<std::int32_t>(id);
    for (const auto &oid : lumbrelapp::snmp::DeviceIdOids()) {
        // Instead of parsing the OID, this encodes a request for each known object under the id
        // just read and compares whole packets, so one differing byte anywhere makes the request
        // malformed.
        const Bytes want = lumbrelapp::snmp::EncodeGetRequest({request->id, oid}, "public");
        if (want == packet) {
            request->oid = oid;
            return true;
        }
    }
    return false;
}

// An agent that answers each request it gets with what `reply` makes of it
// (nothing when empty), until stopped; counts the requests.
class Agent {
public:
    explicit Agent(std::function<std::vector<Bytes>(const Request &, int count)> reply) : reply_(std::move(reply)) {
        fd_ = udpSocket(&port_);
        // Started last, when the port is known and all members are initialised, because run() uses
        // them at once.
        if (fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the socket closes, so run() never polls a descriptor that is
    // closed or already reused. The join takes up to one poll interval, plus any reply in
    // progress.
    ~Agent() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // Counts well-formed requests; a malformed one sets its flag and is neither counted nor
    // answered.
    int requests() const { return count_; }
    bool allWellFormed() const { return !malformed_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit is what lets the loop notice stop_ while no request arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            unsigned char buffer[2048];
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&peer), &length);
            if (n <= 0) continue;
            Request request;
            if (!readRequest(Bytes(buffer, buffer + n), &request)) {
                malformed_ = true;
                continue;
            }
            // The count passed to `reply` starts at 1. Each answer leaves as a datagram of its
            // own, in the order given, to the address the request came from.
            for (const Bytes &answer : reply_(request, ++count_))
                sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&peer), length);
        }
    }
    std::function<std::vector<Bytes>(const Request &, int)> reply_;
    int fd_ = -1, port_ = 0;
    // Atomic, like the flags below, because the test's thread reads or sets them while run() is
    // working.
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false}, malformed_{false};
    std::thread thread_;
};

// The OID's content bytes, by the test's own encoding.
Bytes oidBytes(const lumbrelapp::snmp::Oid &oid) {
    Bytes out;
    auto put = [&out](std::uint32_t arc) {
        Bytes digits;
        do {
            // Builds from the lowest 7 bits forward. The first group made ends up last and keeps
            // its top bit clear; those put in front of it have it set. 2699 is 21 * 128 + 11, so
            // 0B is made first and 95 goes before it.
            digits.insert(digits.begin(), static_cast<unsigned char>((arc & 0x7F) | (digits.empty() ? 0 : 0x80)));
            arc >>= 7;
        } while (arc > 0);
        out.insert(out.end(), digits.begin(), digits.end());
    };
    // Needs an OID of at least two arcs.
    put(oid[0] * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i) put(oid[i]);
    return out;
}

// The id is separate from the request's own, so that a test can answer under a wrong one.
Bytes responseTo(const Request &request, Bytes value, std::int32_t id, Bytes status = kZero) {
    Parts parts;
    // Always four bytes: id 5 becomes 00 00 00 05. This relies on the decoder accepting a
    // request-id longer than needed, as the table above checks.
    parts.id = tlv(0x02, {static_cast<unsigned char>(id >> 24), static_cast<unsigned char>(id >> 16),
                          static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)});
    parts.oid = tlv(0x06, oidBytes(request.oid));
    parts.value = std::move(value);
    parts.status = std::move(status);
    return parts.build();
}

TEST(SnmpDeviceId, TheQueryTakesTheResponseToItsRequestAndNoOther) {
    Connection printer;
    ASSERT_GE(printer.fd, 0);
    // Each request is first answered by the response to another request, a
    // malformed one and one of the wrong type; the PWG object has no value,
    // the others' value is their own.
    Agent agent([](const Request &r, int) -> std::vector<Bytes> {
        // Error-status 2 is noSuchName, so the query has to go on to another object.
        if (r.oid == lumbrelapp::snmp::DeviceIdOids()[0])
            return {responseTo(r, {0x05, 0x00}, r.id, {0x02, 0x01, 0x02})};
        // Objects past the second stay unanswered, so the id can come from the second one alone.
        if (r.oid != lumbrelapp::snmp::DeviceIdOids()[1]) return {};
        // In order: a string under an id 100 too high, a sequence that claims 3 bytes but holds 2,
        // an integer under the next id, and last the real answer. A query that took the first
        // would return MFG:Wrong;.
        return {responseTo(r, tlv(0x04, text("MFG:Wrong;")), r.id + 100), {0x30, 0x03, 0x02, 0x01},
                responseTo(r, {0x02, 0x01, 0x01}, r.id + 1),
                responseTo(r, tlv(0x04, text("MFG:Maker\nCMD:TSPL\n")), r.id)};
    });
    std::string id, error;
    EXPECT_TRUE(lumbrelapp::snmp::QueryDeviceId(printer.fd, agent.port(), 5000, &id, &error)) << error;
    EXPECT_EQ(id, "MFG:Maker;CMD:TSPL");
    EXPECT_TRUE(agent.allWellFormed());
}

TEST(SnmpDeviceId, TheQueryEndsWithoutAnIdWhenTheAgentHasNoneIsSilentOrAbsent) {
    Connection printer;
    ASSERT_GE(printer.fd, 0);
    using Clock = std::chrono::steady_clock;
    {
        SCOPED_TRACE("every object answered with noSuchName");
        Agent agent([](const Request &r, int) -> std::vector<Bytes> {
            return {responseTo(r, {0x05, 0x00}, r.id, {0x02, 0x01, 0x02})};
        });
        std::string id = "untouched", error;
        const auto start = Clock::now();
        // Allowed to wait 60 s but expected back within 30, so a pass shows that the answers ended
        // the query and not its time limit.
        EXPECT_FALSE(lumbrelapp::snmp::QueryDeviceId(printer.fd, agent.port(), 60000, &id, &error));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "it waited on once all were answered";
        EXPECT_EQ(id, "untouched");
        EXPECT_NE(error.find("noSuchName"), std::string::npos) << error;
    }
    {
        SCOPED_TRACE("a silent agent: the requests go again each second, and the wait ends");
        // Requests are still counted although nothing goes back, which the bounds below depend on.
        Agent agent([](const Request &, int) -> std::vector<Bytes> { return {}; });
        std::string id, error;
        const auto start = Clock::now();
        EXPECT_FALSE(lumbrelapp::snmp::QueryDeviceId(printer.fd, agent.port(), 2500, &id, &error));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
        EXPECT_NE(error.find("no answer"), std::string::npos) << error;
        // Sent at 0, 1 and 2 s (a busy machine may start the last late).
        EXPECT_GE(agent.requests(), 8);
        // Three rounds of four requests make 12; the lower bound of 8 accepts two rounds.
        EXPECT_LE(agent.requests(), 12);
    }
    {
        SCOPED_TRACE("no agent: the host refuses");
        int port = 0;
        // Binding a socket and closing it again yields a port number that was free a moment ago.
        const int fd = udpSocket(&port);
        ASSERT_GE(fd, 0);
        close(fd);   // nothing listens on `port` now
        std::string id, error;
        const auto start = Clock::now();
        EXPECT_FALSE(lumbrelapp::snmp::QueryDeviceId(printer.fd, port, 60000, &id, &error));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "it waited for an agent that is not there";
        // A datagram to a closed port on this host is answered with an ICMP error, which the
        // system reports as a refused connection, so the query need not wait out its 60 s.
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
    }
}

}  // namespace
