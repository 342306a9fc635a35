// The printer verification handshake: password store, the three packets, the
// expected reply and the verified flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/crc8.h"
#include "core/verification.h"
#include "tavik.h"

// ---- a clock that can be stopped ------------------------------------------------
// The library seeds the C library's generator from the calendar clock.  The
// test program's own time() stands in front of the C library's: while a test
// has stopped the clock it tells that second, otherwise the real time.
namespace {
std::atomic<long long> g_stoppedAt{-1};
}  // namespace

extern "C" time_t time(time_t* out) noexcept {
    const long long stopped = g_stoppedAt.load();
    timespec now{};
    if (stopped < 0) clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = stopped < 0 ? now.tv_sec : static_cast<time_t>(stopped);
    if (out != nullptr) *out = seconds;
    return seconds;
}

namespace {

class StoppedClock {
public:
    explicit StoppedClock(long long at) { g_stoppedAt = at; }
    ~StoppedClock() { g_stoppedAt = -1; }
    StoppedClock(const StoppedClock&) = delete;
    StoppedClock& operator=(const StoppedClock&) = delete;
};

using Bytes = std::vector<unsigned char>;

const Bytes kPrefix = {0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

unsigned char crcOf(const Bytes& b) {
    return tavik::crc8(b.data(), static_cast<unsigned short>(b.size()));
}

Bytes take(const char* p, std::size_t from, std::size_t count) {
    return Bytes(reinterpret_cast<const unsigned char*>(p) + from,
                 reinterpret_cast<const unsigned char*>(p) + from + count);
}

int storePassword(const std::string& password, unsigned char option = 0) {
    std::vector<char> text(password.begin(), password.end());
    text.push_back('\0');
    return printer_verified_initial(text.data(), option);
}

Bytes setPasswordPacket() {
    char out[64];
    std::memset(out, 0xCC, sizeof out);
    const unsigned char length = Creat_set_password_data_packet(out);
    return take(out, 0, length);
}

struct Validation {
    Bytes packet;
    Bytes challenge;      // as sent
    Bytes expected;       // the caller's buffer afterwards
};

Validation validate() {
    char out[300];
    char challenge[256];
    std::memset(challenge, 0xCC, sizeof challenge);
    const unsigned char length = Creat_validation_data_packet(out, challenge);
    Validation v;
    v.packet = take(out, 0, length);
    if (length > 11) {
        v.challenge = take(out, 11, length - 11u);
        v.expected = take(challenge, 0, length - 11u);
    }
    return v;
}

Bytes confirmation() {
    char out[32];
    const unsigned char length = Creat_host_verified_confirmation_data_packet(out);
    return take(out, 0, length);
}

// The addend of the even positions in the printers' firmware.
constexpr unsigned char kFirmwareEvenAddend = 0x5A;

// The reply as a printer computes it, position by position: reply[i] is the
// challenge byte from the other end, plus i, plus a or s, XOR k.
Bytes printerReply(const Bytes& challenge, const std::string& password) {
    const Bytes p(password.begin(), password.end());
    const unsigned char a = crcOf(challenge);
    unsigned char s = kFirmwareEvenAddend;
    for (unsigned char b : p) s = static_cast<unsigned char>(s + b);
    const unsigned char k = static_cast<unsigned char>(crcOf(p) ^ a);
    const std::size_t n = challenge.size();
    Bytes reply(n);
    for (std::size_t i = 0; i < n; ++i)
        reply[i] = static_cast<unsigned char>(
            (challenge[n - 1 - i] + i + (i % 2 ? a : s)) ^ k);
    return reply;
}

TEST(Crc8, KnownValues) {
    const std::string check = "123456789";
    EXPECT_EQ(tavik::crc8(reinterpret_cast<const unsigned char*>(check.data()), 9), 0xA1);
    EXPECT_EQ(tavik::crc8(nullptr, 0), 0x00);
    const unsigned char one[] = {0x01};
    EXPECT_EQ(tavik::crc8(one, 1), 0x5E);
    // A 1-Wire ROM code ends in the CRC of its first seven bytes.
    const unsigned char rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(tavik::crc8(rom, 7), 0xA2);
}

// Known answers, worked out by hand from the algorithm: for "Pw1" and 31 62,
// a = CRC(31 62) = 30, s = 50 + 77 + 31 + 5A = 52, k = CRC("Pw1") ^ a = 43 ^ 30
// = 73; the reversal comes before the position terms, so the reply is
// (62 + 52) ^ 73 = C7 and (31 + 1 + 30) ^ 73 = 11.
TEST(ExpectedReply, KnownAnswers) {
    const struct {
        std::string password;
        Bytes challenge;
        Bytes reply;
        unsigned char check;
    } cases[] = {
        {"Pw1", {0x31, 0x62}, {0xC7, 0x11}, 0x19},
        {"", {0x41}, {0x83}, 0x6E},   // s is the addend alone
        {"1234abcd",
         {0x21, 0x7E, 0x40, 0x5A, 0x33, 0x66, 0x2B, 0x71, 0x4F},
         {0x6D, 0x92, 0x4B, 0x69, 0x75, 0x7F, 0x64, 0x85, 0x47},
         0x2B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const Bytes p(c.password.begin(), c.password.end());
        Bytes reply = c.challenge;
        const unsigned char check = tavik::transformChallenge(reply.data(), reply.size(), p.data(), p.size());
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(check, c.check);
        EXPECT_EQ(printerReply(c.challenge, c.password), c.reply);   // the test's own model agrees
    }
}

class Verification : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(storePassword(""), 1); }
};

TEST_F(Verification, SetPasswordPacketCarriesOptionPasswordAndAZeroTrailer) {
    ASSERT_EQ(storePassword("Secret 9", 0x5C), 1);
    Bytes expected = kPrefix;
    expected.insert(expected.end(), {0x01, 0x5C, 8, 'S', 'e', 'c', 'r', 'e', 't', ' ', '9', 0x00});
    EXPECT_EQ(setPasswordPacket(), expected);   // 13 + 8 bytes, the last one written

    const std::string longest(28, '~');
    ASSERT_EQ(storePassword(longest, 1), 1);
    const Bytes packet = setPasswordPacket();
    ASSERT_EQ(packet.size(), 13u + 28u);
    EXPECT_EQ(packet[11], 28);
    EXPECT_EQ(Bytes(packet.begin() + 12, packet.end() - 1), Bytes(28, '~'));
    EXPECT_EQ(packet.back(), 0x00);
}

TEST_F(Verification, RejectedPasswordEmptiesTheStoreAndKeepsTheRest) {
    ASSERT_EQ(storePassword("good", 7), 1);
    Set_printer_verified(0);
    const std::string rejected[] = {"tab\there", "high\x80", "\x1F", "\xFF", std::string(29, 'x'),
                                    std::string(256, 'x'), std::string(300, 'x')};
    for (const auto& password : rejected) {
        SCOPED_TRACE(password.size());
        EXPECT_EQ(storePassword(password, 9), -1);
        const Bytes packet = setPasswordPacket();
        ASSERT_EQ(packet.size(), 13u);
        EXPECT_EQ(packet[10], 7);        // the option of the last stored password stays
        EXPECT_EQ(packet[11], 0);        // no password bytes
        EXPECT_EQ(Get_printer_verified(), 1);
    }
    EXPECT_EQ(printer_verified_initial(nullptr, 3), TAVIK_VERIFY_PASSWORD_REJECTED);
    EXPECT_EQ(setPasswordPacket().size(), 13u);
    // The edges of the allowed range are accepted.
    EXPECT_EQ(storePassword(" \x7F", 2), 1);
    EXPECT_EQ(setPasswordPacket()[11], 2);
}

TEST_F(Verification, ValidationPacketCarriesTheChallengeAndTheBufferTheExpectedReply) {
    const std::string password = "1234abcd";
    ASSERT_EQ(storePassword(password), 1);
    const Validation v = validate();
    ASSERT_GE(v.packet.size(), 11u + 8u);     // challenges of 8 to 16 bytes
    ASSERT_LE(v.packet.size(), 11u + 16u);
    EXPECT_EQ(Bytes(v.packet.begin(), v.packet.begin() + 9), kPrefix);
    EXPECT_EQ(v.packet[9], 0x02);
    EXPECT_EQ(v.packet[10], v.packet.size() - 11);
    for (unsigned char b : v.challenge) {
        EXPECT_GE(b, 0x21);                    // printable, without the space
        EXPECT_LE(b, 0x7E);
    }
    EXPECT_EQ(v.expected, printerReply(v.challenge, password));

    // The printer's answer compares equal to the expected reply.
    Bytes answer = printerReply(v.challenge, password);
    EXPECT_EQ(CompareData(reinterpret_cast<char*>(answer.data()),
                          reinterpret_cast<char*>(const_cast<unsigned char*>(v.expected.data())),
                          static_cast<unsigned short>(answer.size())),
              TAVIK_VERIFY_SAME);
}

TEST_F(Verification, ConfirmationCarriesTheCheckOfTheLatestExpectedReply) {
    Bytes c = confirmation();
    ASSERT_EQ(c.size(), 14u);
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 9), kPrefix);
    EXPECT_EQ(c[9], 0x03);
    EXPECT_EQ(c[10], 0x00);                     // nothing validated since the password

    ASSERT_EQ(storePassword("first"), 1);
    const Validation first = validate();
    EXPECT_EQ(confirmation()[10], crcOf(first.expected));
    const Validation second = validate();
    EXPECT_EQ(confirmation()[10], crcOf(second.expected));

    // A new password clears it; the next validation, with another password,
    // gives another check byte.
    ASSERT_EQ(storePassword("second"), 1);
    EXPECT_EQ(confirmation()[10], 0x00);
    const Validation third = validate();
    EXPECT_EQ(third.expected, printerReply(third.challenge, "second"));
    EXPECT_EQ(confirmation()[10], crcOf(third.expected));

    // A rejected password leaves the check byte alone.
    EXPECT_EQ(storePassword("\t"), -1);
    EXPECT_EQ(confirmation()[10], crcOf(third.expected));
}

// The whole handshake for a fixed password and a fixed challenge.  With the
// clock stopped at 1700000000 the C library's generator (glibc's) draws 11 for
// the length and the challenge "U_[!X>]=`U%"; after a fresh seed its first
// three draws end in the bytes 27 0A 8E.
TEST_F(Verification, KnownPacketsForAFixedPasswordAndChallenge) {
    const StoppedClock clock(1700000000);
    ASSERT_EQ(storePassword("1234abcd", 0x5C), 1);
    EXPECT_EQ(setPasswordPacket(), (Bytes{0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x01,
                                          0x5C, 0x08, '1', '2', '3', '4', 'a', 'b', 'c', 'd', 0x00}));

    const Validation v = validate();
    EXPECT_EQ(v.packet, (Bytes{0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x02, 0x0B,
                               0x55, 0x5F, 0x5B, 0x21, 0x58, 0x3E, 0x5D, 0x3D, 0x60, 0x55, 0x25}));
    EXPECT_EQ(v.expected, (Bytes{0xB5, 0xDA, 0x76, 0xC0, 0x69, 0xCF, 0x6A, 0xE8, 0x77, 0xA8, 0x6B}));

    EXPECT_EQ(confirmation(), (Bytes{0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x03,
                                     0xA4, 0x27, 0x0A, 0x8E}));
}

TEST_F(Verification, ExpectedReplyWithNoPasswordStored) {
    EXPECT_EQ(storePassword(std::string(40, 'x')), -1);
    const Validation v = validate();
    EXPECT_EQ(v.expected, printerReply(v.challenge, ""));
}

TEST(CompareData, EqualUpToTheLengthOrDifferent) {
    char a[] = "abcdefgh";
    char b[] = "abcdefgX";
    EXPECT_EQ(CompareData(a, b, 0), TAVIK_VERIFY_SAME);
    EXPECT_EQ(CompareData(a, b, 7), TAVIK_VERIFY_SAME);
    EXPECT_EQ(CompareData(a, b, 8), TAVIK_VERIFY_DIFFERENT);
    char c[] = "Xbcdefgh";
    EXPECT_EQ(CompareData(a, c, 8), TAVIK_VERIFY_DIFFERENT);
    char high1[] = "\x80";
    char high2[] = "\x80";
    EXPECT_EQ(CompareData(high1, high2, 1), TAVIK_VERIFY_SAME);
    EXPECT_EQ(CompareData(nullptr, b, 0), TAVIK_VERIFY_SAME);
    EXPECT_EQ(CompareData(nullptr, b, 1), TAVIK_VERIFY_DIFFERENT);
}

TEST(VerifiedFlag, SetByTheApplicationClearedByANewPassword) {
    ASSERT_EQ(storePassword("pw"), 1);
    EXPECT_EQ(Get_printer_verified(), 0);
    EXPECT_EQ(Set_printer_verified(0), 1);
    EXPECT_EQ(Get_printer_verified(), 1);
    validate();                                 // comparing and validating leave it alone
    char x[] = "x";
    char y[] = "y";
    CompareData(x, y, 1);
    EXPECT_EQ(Get_printer_verified(), 1);
    EXPECT_EQ(storePassword("pw"), 1);
    EXPECT_EQ(Get_printer_verified(), 0);
}

TEST(PacketBuilders, NullBuffersGetNothing) {
    char out[64];
    EXPECT_EQ(Creat_set_password_data_packet(nullptr), 0);
    EXPECT_EQ(Creat_validation_data_packet(nullptr, out), 0);
    EXPECT_EQ(Creat_validation_data_packet(out, nullptr), 0);
    EXPECT_EQ(Creat_host_verified_confirmation_data_packet(nullptr), 0);
}

}  // namespace
