// SNMPv1 GetRequest and GetResponse for a printer's device ID, and the query
// of its agent.  The datagram socket calls are port_io's.
#include "snmp_device_id.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "port_io.h"

namespace lumbrelapp::snmp {

namespace {

// Builds BER-encoded GetRequest messages, parses the replies without trusting any length in them,
// and runs the exchange over one datagram socket. Encoding works from the inside out with the put
// helpers, while decoding nests Readers, each confined to the content of the element around it.
// QueryDeviceId sends a request per object in one burst and tries each datagram against the
// requests still pending. DecodeGetResponse sorts it into a value, an answer without one, or
// something to ignore, and a value must also pass CleanDeviceId to end the query. The process-wide
// request-id counter is the one piece of state that queries share.
constexpr unsigned char kInteger = 0x02, kOctetString = 0x04, kNull = 0x05, kObjectId = 0x06, kSequence = 0x30,
                        kGetRequest = 0xA0, kGetResponse = 0xA2;

constexpr int kResendMs = 1000;

// ---- Encoding

void putLength(Bytes *out, std::size_t length) {
    // Lengths below 128 take one byte; longer ones get a count byte with the top bit set, then the
    // digits, high byte first. 300 is collected as 2C, 01 and written as 82 01 2C.
    if (length < 0x80) {
        out->push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char digits[sizeof(std::size_t)];
    int count = 0;
    for (; length > 0; length >>= 8) digits[count++] = static_cast<unsigned char>(length & 0xFF);
    out->push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0) out->push_back(digits[--count]);
}

void putElement(Bytes *out, unsigned char tag, const Bytes &content) {
    out->push_back(tag);
    putLength(out, content.size());
    out->insert(out->end(), content.begin(), content.end());
}

// The shortest two's complement form of `value`.
Bytes integerContent(std::int32_t value) {
    Bytes bytes;
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<unsigned char>((bits >> (8 * i)) & 0xFF));
    // A leading byte goes only while the next byte still carries the same sign. 128 starts as 00
    // 00 00 80 and stops at 00 80, since 80 alone would read as -128; 0 keeps its last 00.
    while (bytes.size() > 1 && ((bytes[0] == 0x00 && (bytes[1] & 0x80) == 0) ||
                                (bytes[0] == 0xFF && (bytes[1] & 0x80) != 0)))
        bytes.erase(bytes.begin());
    return bytes;
}

void putSubidentifier(Bytes *out, std::uint32_t arc) {
    // Five base-128 digits hold any 32-bit arc. They come out low digit first and are written in
    // reverse, with the top bit set on all but the last: 2699 becomes 95 0B.
    unsigned char digits[5];
    int count = 0;
    do {
        digits[count++] = static_cast<unsigned char>(arc & 0x7F);
        arc >>= 7;
    } while (arc > 0);
    while (count > 1) out->push_back(static_cast<unsigned char>(digits[--count] | 0x80));
    out->push_back(digits[0]);
}

// The content octets of `oid`; empty when it has no encoding.
Bytes oidContent(const Oid &oid) {
    Bytes bytes;
    // The first two arcs share one subidentifier, 40 * first + second, so 1.3 becomes 43. The last
    // test keeps that sum from wrapping, as the first arc adds at most 80.
    if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] > 39) || oid[1] > 0xFFFFFFFFu - 80) return bytes;
    putSubidentifier(&bytes, oid[0] * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i) putSubidentifier(&bytes, oid[i]);
    return bytes;
}

// ---- Decoding

// A view of a run of bytes, read one element at a time.
class Reader {
 public:
    Reader(const unsigned char *data, std::size_t size) : at_(data), end_(data + size) {}
    bool atEnd() const { return at_ == end_; }

    // The next element, which must have `tag`: its content in *content.
    bool element(unsigned char tag, Reader *content, std::string *why, const char *what) {
        // A failure can leave this reader already moved past the tag or length, so a caller must
        // give up on the message rather than try another element.
        if (at_ == end_) return fail(why, std::string("no ") + what);
        if (*at_ != tag) return fail(why, std::string(what) + " has the wrong type");
        ++at_;
        if (at_ == end_) return fail(why, std::string(what) + " has no length");
        std::size_t length = *at_++;
        if (length == 0x80) return fail(why, std::string(what) + " has an indefinite length");
        if (length > 0x80) {
            const std::size_t count = length & 0x7F;
            // Four bytes is the most that is accumulated below, so the shifts cannot overflow a
            // std::size_t of 32 bits or more.
            if (count > 4) return fail(why, std::string(what) + " has a length of more than 4 bytes");
            if (static_cast<std::size_t>(end_ - at_) < count) return fail(why, std::string(what) + " is cut short");
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | *at_++;
        }
        // The length is compared with the bytes left instead of being added to at_, so no pointer
        // beyond the buffer is ever formed from a length the sender chose.
        if (static_cast<std::size_t>(end_ - at_) < length)
            return fail(why, std::string(what) + " runs past the end of its message");
        *content = Reader(at_, length);
        at_ += length;
        return true;
    }

    // An INTEGER of at most 32 bits.
    bool integer(std::int32_t *value, std::string *why, const char *what) {
        Reader content(nullptr, 0);
        if (!element(kInteger, &content, why, what)) return false;
        const std::size_t size = static_cast<std::size_t>(content.end_ - content.at_);
        if (size == 0 || size > 4) return fail(why, std::string(what) + " is not a 32-bit integer");
        // Starting from all ones extends the sign of a short negative number: the single byte 80
        // gives FFFFFF80, which is -128. With four bytes the starting value is shifted out
        // entirely.
        std::uint32_t bits = (content.at_[0] & 0x80) ? 0xFFFFFFFFu : 0u;
        for (const unsigned char *p = content.at_; p != content.end_; ++p) bits = (bits << 8) | *p;
        *value = static_cast<std::int32_t>(bits);
        return true;
    }

    // The next element's tag (0 at the end).
    unsigned char peekTag() const { return at_ == end_ ? 0 : *at_; }

    // Copies what is left without moving the reader. The explicit length keeps embedded NULs,
    // which CleanDeviceId later judges.
    std::string rest() const { return std::string(reinterpret_cast<const char *>(at_), end_ - at_); }

 private:
    static bool fail(std::string *why, const std::string &text) {
        *why = text;
        return false;
    }
    // Both pointers borrow the caller's buffer, which must outlive this reader and the content
    // readers cut from it. at_ only moves towards end_.
    const unsigned char *at_;
    const unsigned char *end_;
};

const char *errorStatusName(std::int32_t status) {
    switch (status) {
    case 1: return "tooBig";
    case 2: return "noSuchName";
    case 3: return "badValue";
    case 4: return "readOnly";
    case 5: return "genErr";
    default: return "an unknown error";
    }
}

// Request-ids of this process's queries: a run for each query, starting
// from a value that differs between processes.
std::int32_t nextRequestIds(std::int32_t count) {
    static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count())};
    // One atomic step reserves the whole run, so queries on different threads do not share ids.
    const std::uint32_t first = next.fetch_add(static_cast<std::uint32_t>(count));
    // The start lies between 1 and 0x40000000, which leaves room to add the small offsets of a run
    // and stay positive in 32 bits.
    return static_cast<std::int32_t>(first % 0x40000000u + 1);
}

}  // namespace

const std::vector<Oid> &DeviceIdOids() {
    static const std::vector<Oid> oids = {
        {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1},
        {1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 1, 1, 7, 0},
        {1, 3, 6, 1, 4, 1, 641, 2, 1, 2, 1, 3, 1},
        {1, 3, 6, 1, 4, 1, 10642, 1, 3, 0},
    };
    return oids;
}

Bytes EncodeGetRequest(const Request &request, const std::string &community) {
    const Bytes oid = oidContent(request.oid);
    // Without this check an OID that has no encoding would go out as a request with an empty
    // object name.
    if (oid.empty()) return {};
    // Each buffer becomes the content of the next one out, because an element's length precedes
    // its content and must be known first.
    Bytes binding, bindings, pdu, message, out;
    putElement(&binding, kObjectId, oid);
    putElement(&binding, kNull, {});
    putElement(&bindings, kSequence, binding);
    putElement(&pdu, kInteger, integerContent(request.id));
    putElement(&pdu, kInteger, integerContent(0));   // error-status
    putElement(&pdu, kInteger, integerContent(0));   // error-index
    putElement(&pdu, kSequence, bindings);
    putElement(&message, kInteger, integerContent(0));   // version-1
    putElement(&message, kOctetString, Bytes(community.begin(), community.end()));
    putElement(&message, kGetRequest, pdu);
    putElement(&out, kSequence, message);
    return out;
}

Answer DecodeGetResponse(const unsigned char *data, std::size_t size, const Request &request,
                         const std::string &community, std::string *value, std::string *why) {
    // The checks run from the outside in, and *value is written only on the path that returns
    // Answer::Value. NotOurs leaves the request pending in QueryDeviceId, while NoValue retires
    // it.
    if (size > kMaxMessage) {
        *why = "the response is longer than " + std::to_string(kMaxMessage) + " bytes";
        return Answer::NotOurs;
    }
    Reader packet(data, size), message(nullptr, 0), field(nullptr, 0), pdu(nullptr, 0), bindings(nullptr, 0),
        binding(nullptr, 0), name(nullptr, 0);
    std::int32_t version = -1, id = 0, status = 0, index = 0;
    if (!packet.element(kSequence, &message, why, "the message")) return Answer::NotOurs;
    if (!packet.atEnd()) {
        *why = "bytes follow the message";
        return Answer::NotOurs;
    }
    if (!message.integer(&version, why, "the version")) return Answer::NotOurs;
    if (version != 0) {
        *why = "not an SNMPv1 message";
        return Answer::NotOurs;
    }
    if (!message.element(kOctetString, &field, why, "the community")) return Answer::NotOurs;
    if (field.rest() != community) {
        *why = "another community";
        return Answer::NotOurs;
    }
    if (!message.element(kGetResponse, &pdu, why, "the GetResponse")) return Answer::NotOurs;
    if (!message.atEnd()) {
        *why = "bytes follow the GetResponse";
        return Answer::NotOurs;
    }
    if (!pdu.integer(&id, why, "the request-id")) return Answer::NotOurs;
    // All the requests of a query are out at once on the same socket, so the id is what ties a
    // response to one of them.
    if (id != request.id) {
        *why = "the response to another request";
        return Answer::NotOurs;
    }
    if (!pdu.integer(&status, why, "the error-status") || !pdu.integer(&index, why, "the error-index") ||
        !pdu.element(kSequence, &bindings, why, "the variable bindings"))
        return Answer::NotOurs;
    if (!pdu.atEnd()) {
        *why = "bytes follow the variable bindings";
        return Answer::NotOurs;
    }
    if (!bindings.element(kSequence, &binding, why, "the variable binding")) return Answer::NotOurs;
    if (!bindings.atEnd()) {
        *why = "more than the one variable binding asked for";
        return Answer::NotOurs;
    }
    if (!binding.element(kObjectId, &name, why, "the object's name")) return Answer::NotOurs;
    const Bytes asked = oidContent(request.oid);
    // Names are compared in encoded form, which avoids decoding arcs. A name with padded
    // subidentifiers therefore does not match.
    if (name.rest() != std::string(asked.begin(), asked.end())) {
        *why = "the value of another object";
        return Answer::NotOurs;
    }
    const unsigned char type = binding.peekTag();
    // peekTag gives 0 at the end, but 0 can also be a real tag byte, so the end is tested
    // separately.
    if (binding.atEnd()) {
        *why = "no value";
        return Answer::NotOurs;
    }
    // Five low bits all set announce that the tag goes on in further bytes, which element() would
    // misread as a length.
    if ((type & 0x1F) == 0x1F) {
        *why = "the value has a tag of more than one byte";
        return Answer::NotOurs;
    }
    // Passing the tag just peeked accepts any type here; this step checks the length, and the type
    // is judged below.
    if (!binding.element(type, &field, why, "the value")) return Answer::NotOurs;
    if (!binding.atEnd()) {
        *why = "bytes follow the value";
        return Answer::NotOurs;
    }
    // The error-status counts only after the whole message has proved well formed and matching, so
    // a damaged datagram cannot retire a request.
    if (status != 0) {
        *why = std::string("the printer answered ") + errorStatusName(status);
        return Answer::NoValue;
    }
    if (type != kOctetString) {
        *why = "the value is not a string";
        return Answer::NoValue;
    }
    *value = field.rest();
    return Answer::Value;
}

bool CleanDeviceId(const std::string &value, std::string *id) {
    std::string text = value;
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ' || text.back() == '\t' ||
                             text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    // This follows the trimming, so NULs at the end are accepted and one inside the text is not.
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair is dropped and its LF makes the single ';', so "MFG:X\r\nMDL:Y"
        // becomes "MFG:X;MDL:Y". A lone CR becomes ';' itself.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += (text[i] == '\n' || text[i] == '\r') ? ';' : text[i];
    }
    *id = out;
    return true;
}

bool QueryDeviceId(int connectedFd, int agentPort, int waitMs, std::string *id, std::string *error) {
    const int fd = portio::openDatagramToPeer(connectedFd, agentPort, error);
    if (fd < 0) return false;
    // pending[i] and messages[i] belong together: an entry must be added to or erased from both.
    std::vector<Request> pending;
    std::vector<Bytes> messages;
    const std::int32_t first = nextRequestIds(static_cast<std::int32_t>(DeviceIdOids().size()));
    for (const Oid &oid : DeviceIdOids()) {
        Request request{static_cast<std::int32_t>(first + pending.size()), oid};
        messages.push_back(EncodeGetRequest(request, kCommunity));
        pending.push_back(request);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // Already due, so the first pass of the loop sends at once.
    auto resendAt = Clock::now();
    std::string lastWhy;
    // The extra byte lets an oversized datagram show as more than kMaxMessage bytes instead of
    // passing for one that just fits.
    unsigned char buffer[kMaxMessage + 1];
    bool found = false;
    *error = "no answer";
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            *error = "no answer within " + std::to_string(waitMs / 1000) + " s" +
                     (lastWhy.empty() ? std::string() : " (refused a response: " + lastWhy + ")");
            break;
        }
        if (now >= resendAt) {
            bool sent = true;
            for (std::size_t i = 0; i < pending.size() && sent; ++i)
                sent = portio::sendDatagram(fd, messages[i].data(), messages[i].size(), error);
            if (!sent) break;
            resendAt = now + std::chrono::milliseconds(kResendMs);
        }
        // Waiting stops at the deadline or the next resend, whichever is nearer. The time left may
        // have run out by now, hence the clamp to 0 in the call.
        const auto until = std::min(deadline, resendAt);
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        const long n = portio::receiveDatagram(fd, buffer, sizeof buffer, ms > 0 ? ms : 0, error);
        if (n < 0) break;
        // Nothing to decode; the top of the loop decides between giving up, sending again and
        // waiting on.
        if (n == 0) continue;
        if (static_cast<std::size_t>(n) > kMaxMessage) {
            lastWhy = "a datagram of more than " + std::to_string(kMaxMessage) + " bytes";
            continue;
        }
        // The response to one of the requests still pending, or none.
        std::string why;
        // The first usable ID to arrive wins, whatever its place in DeviceIdOids(). A repeated
        // answer to a request already retired matches nothing and is ignored.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            std::string value;
            const Answer answer =
                DecodeGetResponse(buffer, static_cast<std::size_t>(n), pending[i], kCommunity, &value, &why);
            if (answer == Answer::NotOurs) continue;
            if (answer == Answer::Value && CleanDeviceId(value, id)) {
                found = true;
                break;
            }
            lastWhy = answer == Answer::Value ? "an empty device ID" : why;
            // An earlier pending request may have left its mismatch in why, which would otherwise
            // replace the lastWhy just set.
            why.clear();
            // A retired request is not sent again. The erase shifts the later entries, so the loop
            // over them has to end here.
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        if (found) break;
        if (!why.empty()) lastWhy = why;
        // With every object answered, waiting for the deadline could bring nothing more.
        if (pending.empty()) {
            *error = "no device ID (" + lastWhy + ")";
            break;
        }
    }
    // Each break out of the loop arrives here, so the descriptor opened above is closed on success
    // and failure alike.
    portio::closePort(fd);
    if (found) error->clear();
    return found;
}

}  // namespace lumbrelapp::snmp
