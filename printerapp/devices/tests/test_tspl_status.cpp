// The TSPL status query against printers that answer ESC ! ? as real ones do:
// a serial printer on a pseudo-terminal (through the serial scheme) and a
// network printer on a loopback socket (through PAPPL's own socket device).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "device_fixture.h"
#include "printers.h"
#include "tspl_status.h"

namespace {

using lumbrelapp::QueryTsplStatus;
using lumbrelapp::TsplStatusReasons;
using lumbrelapp::testing::OpenDevice;
using lumbrelapp::testing::serialUri;
using lumbrelapp::testing::socketUri;
using tavik::cli::testing::answering;
using tavik::cli::testing::NetworkPrinter;
using tavik::cli::testing::SerialPrinter;
using Clock = std::chrono::steady_clock;

const std::string kRequest = "\x1b!?";

struct Condition {
    const char *what;
    unsigned char status;
    pappl_preason_t reasons;
};

const Condition kConditions[] = {
    {"ready", 0x00, PAPPL_PREASON_NONE},
    {"head open", 0x01, PAPPL_PREASON_COVER_OPEN},
    {"paper jam", 0x02, PAPPL_PREASON_MEDIA_JAM},
    {"out of paper", 0x04, PAPPL_PREASON_MEDIA_EMPTY},
    {"out of ribbon", 0x08, PAPPL_PREASON_MARKER_SUPPLY_EMPTY},
    {"paused", 0x10, PAPPL_PREASON_OFFLINE},
    {"printing", 0x20, PAPPL_PREASON_NONE},
    {"other error (bit 6)", 0x40, PAPPL_PREASON_OTHER},
    {"other error (bit 7)", 0x80, PAPPL_PREASON_OTHER},
    {"head open and out of paper while printing", 0x25,
     PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MEDIA_EMPTY},
    {"every condition but printing", 0xDF,
     PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_MEDIA_EMPTY |
         PAPPL_PREASON_MARKER_SUPPLY_EMPTY | PAPPL_PREASON_OFFLINE | PAPPL_PREASON_OTHER},
    {"impossible: every bit at once", 0xFF, PAPPL_PREASON_OTHER},
};

// Asks the printer on `uri` and checks the byte, the reasons and that the
// printer got exactly one request.
template <typename Printer>
void expectAnswer(Printer &printer, const std::string &uri, const Condition &condition) {
    SCOPED_TRACE(std::string(condition.what) + " on " + uri);
    OpenDevice device(uri);
    ASSERT_TRUE(device) << device.errors();
    unsigned char status = 0x5A;
    ASSERT_TRUE(QueryTsplStatus(device.get(), 3000, &status)) << device.errors();
    EXPECT_EQ(status, condition.status);
    EXPECT_EQ(TsplStatusReasons(status), condition.reasons);
    device.close();
    EXPECT_EQ(printer.receivedSoFar(50), kRequest);
}

TEST(TsplStatus, EachConditionReachesThePrinterStateOverSerialAndNetwork) {
    for (const Condition &condition : kConditions) {
        const std::string answer(1, static_cast<char>(condition.status));
        SerialPrinter serial(answering({{kRequest, answer}}));
        expectAnswer(serial, serialUri(serial.port()), condition);
        NetworkPrinter network(answering({{kRequest, answer}}));
        expectAnswer(network, socketUri(network.port()), condition);
    }
}

TEST(TsplStatus, ABytePendingFromBeforeIsNotTakenForTheAnswer) {
    // A serial printer left a byte unread (an answer that came too late for
    // an earlier query); the query must read the answer to its own request.
    tavik::testing::Terminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    OpenDevice device(serialUri("com:" + terminal.path));
    ASSERT_TRUE(device) << device.errors();
    terminal.send(std::string(1, '\x04'));
    ASSERT_TRUE(terminal.waitUntilPending(1));
    std::thread printer([&] {
        if (terminal.receiveAtLeast(kRequest.size()) == kRequest) terminal.send(std::string(1, '\x00'));
    });
    unsigned char status = 0x5A;
    const bool answered = QueryTsplStatus(device.get(), 3000, &status);
    printer.join();
    ASSERT_TRUE(answered) << device.errors();
    EXPECT_EQ(status, 0x00);
}

TEST(TsplStatus, APrinterThatDoesNotAnswerGivesNoStatusWithinTheTimeOut) {
    SerialPrinter silent;
    OpenDevice device(serialUri(silent.port()));
    ASSERT_TRUE(device) << device.errors();
    unsigned char status = 0x5A;
    const auto start = Clock::now();
    EXPECT_FALSE(QueryTsplStatus(device.get(), 300, &status));
    const auto took = Clock::now() - start;
    EXPECT_EQ(status, 0x5A) << "the status was written without an answer";
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(silent.receivedSoFar(), kRequest);
}

}  // namespace
