// The command helpers against a recording transport: which writer each port
// type reaches, with which port number, and exactly which bytes in one call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <locale.h>
#include <string>
#include <vector>

#include "commands/write_dispatch.h"
#include "tavik.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One call of a writer. The port is a long so that int port numbers and the serial writer's
// unsigned short are kept in one type: a port of -1 is recorded as -1 by the network recorder and
// as 65535 by the serial one.
struct Write {
    int portType;
    long port;
    Bytes bytes;
};

// Each recorder appends one entry per call, so the size tells how many writes a helper made. It is
// global because the writers are plain function pointers and have no object to record into.
std::vector<Write> g_writes;
// What all four recorders return, which lets a test choose the outcome of the write.
int g_writerResult = 0;

// Copies the bytes during the call, so a record does not depend on the helper's buffer afterwards.
// Going through unsigned char makes 0xE9 compare equal to the tables below even where char is
// signed.
Bytes bytesOf(const char* data, std::size_t length) {
    return Bytes(reinterpret_cast<const unsigned char*>(data),
                 reinterpret_cast<const unsigned char*>(data) + length);
}

int TAVIK_CALL recordUsb(int port, const char* data, unsigned int length) {
    g_writes.push_back({PORT_USB, port, bytesOf(data, length)});
    return g_writerResult;
}
// The port has already been narrowed by the parameter type on arrival, so the record shows what a
// serial writer would really be given.
int TAVIK_CALL recordCom(unsigned short port, const char* data, unsigned int length) {
    g_writes.push_back({PORT_COM, port, bytesOf(data, length)});
    return g_writerResult;
}
int TAVIK_CALL recordNet(int port, const char* data, int length) {
    // This writer's length is signed and must not be negative, since the cast would turn a
    // negative one into a huge count.
    g_writes.push_back({PORT_NET, port, bytesOf(data, static_cast<std::size_t>(length))});
    return g_writerResult;
}
int TAVIK_CALL recordLpt(int port, const char* data, unsigned int length) {
    g_writes.push_back({PORT_LPT, port, bytesOf(data, length)});
    return g_writerResult;
}

// Puts the recorders in place of the library's writers for one test. The write table is shared by
// the process, so the previous one is kept and put back afterwards, even when the test fails.
class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        g_writes.clear();
        // Differs from the helpers' own refusals (-2, -3) and from the byte counts used here, so
        // getting 4242 back shows that the result came from the writer.
        g_writerResult = 4242;
        saved_ = tavik::setWriteTable({&recordUsb, &recordCom, &recordNet, &recordLpt});
    }
    void TearDown() override { tavik::setWriteTable(saved_); }

    // The bytes of the one write the last helper made.
    Bytes onlyWrite() const {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. The 0xEE pair matches no expected bytes, so the caller's
        // comparison fails as well when nothing was written.
        EXPECT_EQ(g_writes.size(), 1u);
        return g_writes.empty() ? Bytes{0xEE, 0xEE} : g_writes.front().bytes;
    }

private:
    tavik::WriteTable saved_{};
};

// ---- hexadecimal text -------------------------------------------------------

struct HexCase {
    const char* text;
    Bytes sent;   // empty: the text is refused with -2
};

// Space, CR and LF end a run of digits, and pairing starts afresh after them. A digit left over at
// the end of a run becomes a byte of its own: "12345 6" gives 12, 34, 05 and then 06, not 56.
TEST_F(Helpers, HexTextIsCutIntoPairsFromTheLeftWithThreeSeparators) {
    const HexCase cases[] = {
        {"1B 40", {0x1B, 0x40}},
        {"1b40", {0x1B, 0x40}},
        {"1B\r\n40", {0x1B, 0x40}},
        {"123", {0x12, 0x03}},
        {"1 2", {0x01, 0x02}},
        {"A", {0x0A}},
        {"  0d 0a  ", {0x0D, 0x0A}},
        {"fF aB", {0xFF, 0xAB}},
        {"12345 6", {0x12, 0x34, 0x05, 0x06}},
        {"1B 4", {0x1B, 0x04}},
        {"00", {0x00}},
        {"1B,40", {}},
        {"1B\t40", {}},
        {"0x1B", {}},
        {"1G", {}},
        {"G1", {}},
        {"1B 40 Z", {}},          // valid bytes before an invalid one are dropped too
        {"1B\x80", {}},
        {"", {}},
        {" \r\n  \n", {}},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters and the 0x80 byte, which keeps the trace
        // readable.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        g_writes.clear();
        const int result = SendHexByStringA(PORT_USB, 1, c.text);
        // An empty list can stand for refusal because no accepted hexadecimal text yields zero
        // bytes.
        if (c.sent.empty()) {
            EXPECT_EQ(result, -2);
            EXPECT_TRUE(g_writes.empty());
        } else {
            EXPECT_EQ(result, 4242);
            EXPECT_EQ(onlyWrite(), c.sent);
        }
    }
}

TEST_F(Helpers, HexTextOfAnyLengthGoesOutInOneWrite) {
    std::string text;
    Bytes expected;
    // 70000 bytes are more than a 16-bit length can count.
    for (int i = 0; i < 70000; ++i) {
        static const char digits[] = "0123456789abcdef";
        // Writes the low eight bits of i as two digits. For i = 300 that is "2c", and the cast
        // below gives the same 0x2C.
        text += digits[(i >> 4) & 15];
        text += digits[i & 15];
        text += (i % 7 == 0) ? "\r\n" : " ";
        expected.push_back(static_cast<unsigned char>(i));
    }
    EXPECT_EQ(SendHexByStringA(PORT_NET, 2, text.c_str()), 4242);
    EXPECT_EQ(onlyWrite(), expected);
}

TEST_F(Helpers, WideHexTextIsConvertedFirst) {
    EXPECT_EQ(SendHexByStringW(PORT_COM, 1, u"1D 56 00"), 4242);
    EXPECT_EQ(onlyWrite(), (Bytes{0x1D, 0x56, 0x00}));
    g_writes.clear();
    // A character that is no hexadecimal digit stays invalid after conversion.
    EXPECT_EQ(SendHexByStringW(PORT_COM, 1, u"1D \u00E9"), TAVIK_HELPER_NO_BYTES);
    EXPECT_EQ(SendHexByStringW(PORT_COM, 1, u"\u4E2D"), TAVIK_HELPER_NO_BYTES);
    EXPECT_TRUE(g_writes.empty());
}

// ---- the bytes of every helper and where they go ----------------------------

struct HelperCase {
    const char* what;
    // Lambdas without captures convert to this pointer. The text or count is fixed inside each
    // one, so a test varies only the port type and number.
    int (*send)(int portType, int port);
    Bytes sent;
};

// Shared by several tests that expect exactly one write per entry, so a new entry must be input
// its helper accepts. Empty text qualifies, as it still makes a write of zero bytes. Cut mode 0
// sends 00 and the other modes here send 01. Feed counts below 1 become 1, 100 is kept, and larger
// ones become 99 rather than 100.
const HelperCase kHelperCases[] = {
    {"text ABC", [](int t, int p) { return SendStringA(t, p, "ABC"); }, {0x41, 0x42, 0x43}},
    {"empty text", [](int t, int p) { return SendStringA(t, p, ""); }, {}},
    {"UTF-8 e-acute", [](int t, int p) { return SendStringW(t, p, u"\u00E9", 65001); }, {0xC3, 0xA9}},
    {"hex 1B 40", [](int t, int p) { return SendHexByStringA(t, p, "1B 40"); }, {0x1B, 0x40}},
    {"wide hex", [](int t, int p) { return SendHexByStringW(t, p, u"1d 56 00"); }, {0x1D, 0x56, 0x00}},
    {"full cut", [](int t, int p) { return SendCmd_CutPaper(t, p, 0); }, {0x1D, 0x56, 0x00}},
    {"cut 1", [](int t, int p) { return SendCmd_CutPaper(t, p, 1); }, {0x1D, 0x56, 0x01}},
    {"cut 2", [](int t, int p) { return SendCmd_CutPaper(t, p, 2); }, {0x1D, 0x56, 0x01}},
    {"cut -1", [](int t, int p) { return SendCmd_CutPaper(t, p, -1); }, {0x1D, 0x56, 0x01}},
    {"3 feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, 3); }, Bytes(3, 0x0A)},
    {"0 feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, 0); }, Bytes(1, 0x0A)},
    {"-5 feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, -5); }, Bytes(1, 0x0A)},
    {"100 feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, 100); }, Bytes(100, 0x0A)},
    {"101 feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, 101); }, Bytes(99, 0x0A)},
    {"INT_MAX feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, INT_MAX); }, Bytes(99, 0x0A)},
};

TEST_F(Helpers, EachHelperSendsItsBytesInOneWriteToThePortTypesTransport) {
    for (const auto& c : kHelperCases) {
        for (int portType : {PORT_USB, PORT_COM, PORT_NET, PORT_LPT}) {
            SCOPED_TRACE(std::string(c.what) + ", port type " + std::to_string(portType));
            g_writes.clear();
            EXPECT_EQ(c.send(portType, 3), 4242);
            // ASSERT, because the lines below index the first record.
            ASSERT_EQ(g_writes.size(), 1u);
            EXPECT_EQ(g_writes[0].portType, portType);
            EXPECT_EQ(g_writes[0].port, 3);
            EXPECT_EQ(g_writes[0].bytes, c.sent);
        }
    }
}

// 65537 is 0x10001, whose low 16 bits are 1; 65536 leaves 0 and -1 leaves 65535. The other
// transports take an int and get the number whole.
TEST_F(Helpers, PortNumberIsNarrowedTo16BitsForTheSerialTransportOnly) {
    const struct {
        int portType;
        int port;
        long reached;
    } cases[] = {
        {PORT_COM, 65537, 1},
        {PORT_COM, 65536, 0},
        {PORT_COM, -1, 65535},
        {PORT_USB, 65537, 65537},
        {PORT_NET, 65537, 65537},
        {PORT_LPT, 65537, 65537},
        {PORT_NET, -1, -1},
    };
    for (const auto& c : cases) {
        for (const auto& h : kHelperCases) {
            SCOPED_TRACE(std::string(h.what) + ", port type " + std::to_string(c.portType) +
                         ", port " + std::to_string(c.port));
            g_writes.clear();
            h.send(c.portType, c.port);
            ASSERT_EQ(g_writes.size(), 1u);
            EXPECT_EQ(g_writes[0].port, c.reached);
        }
    }
}

// -2 is also a helper's own refusal code, so the value alone does not tell a caller whether the
// helper or the writer failed.
TEST_F(Helpers, TheWritersResultComesBackUnchanged) {
    for (int writerResult : {0, 1, 3, -1, -2, -10}) {
        g_writerResult = writerResult;
        for (const auto& h : kHelperCases) {
            SCOPED_TRACE(std::string(h.what) + ", writer gives " + std::to_string(writerResult));
            EXPECT_EQ(h.send(PORT_NET, 1), writerResult);
        }
    }
}

TEST_F(Helpers, UnknownPortTypeSendsNothing) {
    for (int portType : {0, 5, -1, 9, INT_MIN}) {
        for (const auto& h : kHelperCases) {
            SCOPED_TRACE(std::string(h.what) + ", port type " + std::to_string(portType));
            EXPECT_EQ(h.send(portType, 1), -3);
        }
    }
    // Checked once after the loops, since a write by any of the combinations would still be in the
    // list.
    EXPECT_TRUE(g_writes.empty());
}

// The hexadecimal text is parsed before the port type is looked at: with type 9, "ZZ" reports the
// text and "0A" the type. Null counts as no bytes for the hexadecimal helpers but has its own code
// for the text helpers.
TEST_F(Helpers, BadTextIsRefusedBeforeThePortTypeAndNullTextSendsNothing) {
    EXPECT_EQ(SendHexByStringA(9, 1, "ZZ"), TAVIK_HELPER_NO_BYTES);
    EXPECT_EQ(SendHexByStringA(9, 1, "0A"), TAVIK_HELPER_UNKNOWN_PORT_TYPE);
    for (int portType : {PORT_USB, PORT_COM, 9}) {
        EXPECT_EQ(SendHexByStringA(portType, 1, nullptr), TAVIK_HELPER_NO_BYTES);
        EXPECT_EQ(SendHexByStringW(portType, 1, nullptr), TAVIK_HELPER_NO_BYTES);
        EXPECT_EQ(SendStringA(portType, 1, nullptr), TAVIK_HELPER_NULL_TEXT);
        EXPECT_EQ(SendStringW(portType, 1, nullptr, 65001), TAVIK_HELPER_NULL_TEXT);
    }
    EXPECT_TRUE(g_writes.empty());
}

// ---- 16-bit text in code pages ----------------------------------------------

TEST_F(Helpers, WideTextIsSentInTheCallersCodePage) {
    const struct {
        unsigned int codePage;
        // A hexadecimal escape takes in every digit that follows, so the surrogate case splits its
        // literal to keep "b" a separate character.
        const char16_t* text;
        Bytes sent;
    } cases[] = {
        {65001, u"\u00E9", {0xC3, 0xA9}},
        {65001, u"\u4E2D\u6587\u6253\u5370", {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87, 0xE6, 0x89,
                                              0x93, 0xE5, 0x8D, 0xB0}},
        {65001, u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
        {65001, u"a\xD800" "b", {0x61, 0xEF, 0xBF, 0xBD, 0x62}},   // unpaired surrogate
        {936, u"\u4E2D\u6587", {0xD6, 0xD0, 0xCE, 0xC4}},
        {950, u"\u4E2D", {0xA4, 0xA4}},
        {932, u"\u3042", {0x82, 0xA0}},
        {949, u"\uD55C", {0xC7, 0xD1}},
        {874, u"\u0E01", {0xA1}},
        {437, u"\u00E9\u2591", {0x82, 0xB0}},
        {850, u"\u00E9", {0x82}},
        {852, u"\u0142", {0x88}},
        {866, u"\u0416", {0x86}},
        {1250, u"\u0142", {0xB3}},
        {1251, u"\u0416", {0xC6}},
        {1252, u"\u20AC\u00E9", {0x80, 0xE9}},
        {1253, u"\u03A9", {0xD9}},
        {1254, u"\u011F", {0xF0}},
        {1255, u"\u05D0", {0xE0}},
        {1256, u"\u0627", {0xC7}},
        {1257, u"\u0101", {0xE2}},
        {1258, u"\u20AB", {0xFE}},
        {20127, u"Tab\t1", {0x54, 0x61, 0x62, 0x09, 0x31}},
        {28591, u"\u00E9", {0xE9}},
        {28592, u"\u0142", {0xB3}},
        {28595, u"\u0416", {0xB6}},
        {28605, u"\u20AC", {0xA4}},
        {437, u"\u4E2D", {'?'}},               // a character the code page lacks
        {12345, u"ABC", {}},                   // unknown code page: nothing converts
        {28600, u"ABC", {}},
        {1200, u"ABC", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code page " + std::to_string(c.codePage));
        g_writes.clear();
        // The unknown code pages expect the writer's result too: a failed conversion ends in one
        // write of zero bytes, not in an error code.
        EXPECT_EQ(SendStringW(PORT_LPT, 1, c.text, c.codePage), 4242);
        EXPECT_EQ(onlyWrite(), c.sent);
    }
}

// The thread's ANSI code page follows the calling thread's locale.
TEST_F(Helpers, ThreadCodePageIsTheLocalesCharacterSet) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
    // Changes the locale of this thread only and returns the earlier one for restoring.
    locale_t previous = uselocale(utf8);
    // Code page 3 selects the thread's ANSI code page, here UTF-8.
    SendStringW(PORT_USB, 1, u"\u00E9", 3);
    SendHexByStringW(PORT_USB, 1, u"1B 40");
    // Puts the thread back on the global locale. Without this the setlocale below would not affect
    // it, and the third write would still be UTF-8.
    uselocale(LC_GLOBAL_LOCALE);
    setlocale(LC_CTYPE, "C");
    SendStringW(PORT_USB, 1, u"A\u4E2D", 3);
    uselocale(previous);
    // Freed only once the thread no longer uses it.
    freelocale(utf8);

    // The checks wait until the locale is restored, because a failing ASSERT leaves the test at
    // once.
    ASSERT_EQ(g_writes.size(), 3u);
    EXPECT_EQ(g_writes[0].bytes, (Bytes{0xC3, 0xA9}));
    EXPECT_EQ(g_writes[1].bytes, (Bytes{0x1B, 0x40}));
    EXPECT_EQ(g_writes[2].bytes, (Bytes{0x41, '?'}));
}

}  // namespace

// ---- counts that do not fit a writer's length -------------------------------

namespace {

// Writers that only note the length they were given (the data are never
// read, so a count larger than any buffer can be handed to the dispatch).
long long g_lengthSeen = -1;
// The comma stores the length and then returns 1, the result the dispatch must hand back.
int TAVIK_CALL lengthUsb(int, const char*, unsigned int length) { return g_lengthSeen = length, 1; }
int TAVIK_CALL lengthCom(unsigned short, const char*, unsigned int length) { return g_lengthSeen = length, 1; }
int TAVIK_CALL lengthNet(int, const char*, int length) { return g_lengthSeen = length, 1; }
int TAVIK_CALL lengthLpt(int, const char*, unsigned int length) { return g_lengthSeen = length, 1; }

}  // namespace

// Too large a count is cut to the most the writer's length can hold: INT_MAX for the network,
// UINT_MAX for the others. This test is outside the fixture, so it restores the table itself and
// uses EXPECT throughout to be sure of getting there.
TEST(HelperDispatch, ACountBeyondAWritersLengthIsNeverWrapped) {
    const tavik::WriteTable saved = tavik::setWriteTable({&lengthUsb, &lengthCom, &lengthNet, &lengthLpt});
    const char byte = 0;
    struct Case {
        int portType;
        unsigned long long count;
        long long expected;
    };
    std::vector<Case> cases = {
        // 2 GiB + 5 would be a negative length for the network writer.
        {PORT_NET, 0x80000004ull, INT_MAX},
        {PORT_NET, 3, 3},
        {PORT_USB, 0x80000004ull, 0x80000004ll},
        {PORT_USB, 3, 3},
    };
    // Larger counts exist only where size_t is wider than 32 bits.
    if (sizeof(std::size_t) > 4) {
        // 4 GiB + 5 would be a write of 5 bytes.
        for (int type : {PORT_USB, PORT_COM, PORT_LPT}) cases.push_back({type, 0x100000005ull, UINT_MAX});
        cases.push_back({PORT_NET, 0x100000005ull, INT_MAX});
    }
    for (const Case& c : cases) {
        // Keeps the length from an earlier case from passing for this one.
        g_lengthSeen = -1;
        // Skips a count that size_t cannot hold, as the cast below would change it.
        if (static_cast<unsigned long long>(static_cast<std::size_t>(c.count)) != c.count) continue;
        EXPECT_EQ(tavik::dispatchWrite(c.portType, 1, &byte, static_cast<std::size_t>(c.count)), 1);
        EXPECT_EQ(g_lengthSeen, c.expected) << "port type " << c.portType << ", count " << c.count;
    }
    tavik::setWriteTable(saved);
}
