// The tavik command run as a program against printers on real parts:
// loopback sockets, pseudo-terminals and the fake USB bus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "printers.h"
#include "run_tavik.h"
#include "test_usb_fake_bus.h"

namespace {

using tavik::cli::testing::answering;
using tavik::cli::testing::NetworkPrinter;
using tavik::cli::testing::Outcome;
using tavik::cli::testing::RunOptions;
using tavik::cli::testing::runTavik;
using tavik::cli::testing::SerialPrinter;
using tavik::testing::FakeUsbBus;

// Building byte by byte keeps zeros inside the data, such as the last byte of 1D 56 00, where a
// plain literal would be cut short when converted to a string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A file with every byte value, long enough to need several write pieces.
std::string jobBytes(std::size_t size) {
    std::string data(size, '\0');
    // Because 7 is odd, i * 7 runs through all 256 byte values, and i / 251 shifts the pattern so
    // that it does not repeat every 256 bytes: byte 0 is 0 but byte 256 is 1792 + 1 = 1793, kept
    // as 1. A lost, doubled or swapped piece therefore shows up in a comparison.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// Holds the content on disk for as long as the object lives, so it must outlive the command that
// reads its path. The destructor removes the file.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        // Must be a writable array: mkstemp replaces the X's in place, and the result is the path
        // kept below.
        char name[] = "/tmp/tavik-cli-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            std::size_t done = 0;
            // One write may take less than was asked for, so the rest is offered again until all
            // is stored or a write fails.
            while (done < content.size()) {
                const ssize_t n = write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A TCP port on which nothing listens.
std::string deadNetworkPort() {
    int port = 0;
    // Binding yields a port number, and the socket is closed at once without ever listening, so a
    // connection attempt is refused instead of left waiting.
    close(tavik::testing::bindOnLoopback(&port));
    return "tcp:127.0.0.1:" + std::to_string(port);
}

// ---- writing commands -------------------------------------------------------

TEST(TavikCommand, WritingCommandsPutExactlyTheirBytesOnTheWire) {
    const std::string job = jobBytes(200000);   // 65535 + 65535 + 65535 + 3395
    const TempFile file(job);
    // "PORT" at index 1 is a placeholder; the loop puts the real port there, since it is known
    // only once the case's printer exists.
    struct Case {
        std::vector<std::string> arguments;   // after the port
        std::string input;
        std::string expected;
    };
    // Both ways of giving an option's value, "--feed 2" and "--feed=1", occur here, as do hex
    // digits in one argument and spread over several. Line feeds come before the cut when both are
    // asked for.
    const Case cases[] = {
        {{"send", "PORT", file.path()}, "", job},
        {{"send", "PORT", "-"}, "\x1b@hello\n", "\x1b@hello\n"},
        {{"send", "PORT"}, "from standard input", "from standard input"},
        // 你好 in code page 936 (GBK), then a full cut.
        {{"text", "PORT", "\xe4\xbd\xa0\xe5\xa5\xbd", "--codepage", "936", "--cut"}, "",
         bytes({0xC4, 0xE3, 0xBA, 0xC3, 0x1D, 0x56, 0x00})},
        {{"text", "PORT", "\xc3\xa9t\xc3\xa9", "--codepage=65001", "--feed", "2"}, "",
         "\xc3\xa9t\xc3\xa9\n\n"},
        {{"text", "PORT", "Total 4.30", "--codepage", "437", "--feed=1", "--cut"}, "",
         "Total 4.30\n" + bytes({0x1D, 0x56, 0x00})},
        {{"hex", "PORT", "1B 40 0A"}, "", bytes({0x1B, 0x40, 0x0A})},
        {{"hex", "PORT", "1b40", "0d", "0a"}, "", bytes({0x1B, 0x40, 0x0D, 0x0A})},
        {{"cut", "PORT"}, "", bytes({0x1D, 0x56, 0x00})},
        {{"cut", "PORT", "--partial"}, "", bytes({0x1D, 0x56, 0x01})},
        {{"feed", "PORT", "3"}, "", "\n\n\n"},
        {{"feed", "PORT", "100"}, "", std::string(100, '\n')},
    };
    for (const Case& c : cases) {
        // A new printer for each case starts with an empty record, so what it received belongs to
        // this case alone.
        NetworkPrinter printer;
        std::vector<std::string> arguments = c.arguments;
        arguments[1] = printer.port();
        SCOPED_TRACE(arguments[0] + " " + (arguments.size() > 2 ? arguments[2] : ""));
        RunOptions options;
        options.input = c.input;
        const Outcome outcome = runTavik(arguments, options);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // The count is of bytes put on the wire, not of characters typed: the two Chinese
        // characters with a cut make 4 + 3 = 7.
        EXPECT_EQ(outcome.out, printer.port() + ": sent " + std::to_string(c.expected.size()) + " bytes\n");
        // Waits until the connection has been closed and its bytes recorded; looking at the record
        // right after the program's exit could come too early.
        const std::string got = printer.received();
        EXPECT_EQ(got.size(), c.expected.size());
        // Compared as a truth value so that a mismatch does not print the 200000-byte job; the
        // sizes above give the first hint.
        EXPECT_TRUE(got == c.expected);
    }
}

TEST(TavikCommand, SerialPortsTakeTheSameCommands) {
    // One printer serves both rounds, so its record grows across all four commands.
    SerialPrinter printer;
    // The second round names a baud rate; on a pseudo-terminal it must change nothing in the bytes
    // that arrive.
    for (const std::string& port : {printer.port(), printer.port() + "@19200"}) {
        EXPECT_EQ(runTavik({"hex", port, "1B 40"}).exitCode, 0);
        EXPECT_EQ(runTavik({"text", port, "Espresso 2.40", "--feed", "2", "--cut"}).exitCode, 0);
    }
    // The pseudo-terminal never hangs up, so received() would sit out its full wait; this call
    // returns once the record has stopped growing. Each round adds 2 + 15 + 3 = 20 bytes.
    EXPECT_EQ(printer.receivedSoFar(), bytes({0x1B, 0x40}) + "Espresso 2.40\n\n" + bytes({0x1D, 0x56, 0x00}) +
                                           bytes({0x1B, 0x40}) + "Espresso 2.40\n\n" + bytes({0x1D, 0x56, 0x00}));
}

TEST(TavikCommand, ALongSendOnATerminalShowsItsProgress) {
    // A serial printer that takes about 400 kB/s: a send of 1 MiB lasts
    // well over a second.
    SerialPrinter printer(nullptr, std::chrono::milliseconds(10));
    // At 4096 bytes a read this takes at least 256 reads, and 256 pauses of 10 ms make 2.56
    // seconds.
    const std::string job = jobBytes(1024 * 1024);
    const TempFile file(job);
    RunOptions options;
    // Progress is expected only on a terminal; the writing cases above run with a pipe and require
    // an empty standard error.
    options.errorOnTerminal = true;
    const Outcome outcome = runTavik({"send", printer.port(), file.path()}, options);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // The terminal is raw and adds no carriage returns, so one found here was written by the
    // program.
    EXPECT_NE(outcome.err.find("\r"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(" of 1048576 bytes ("), std::string::npos) << outcome.err;
    // The closing report must reach the full size, not stop at the last one made during the
    // sending.
    EXPECT_NE(outcome.err.find("1048576 of 1048576 bytes (100%), "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(" kB/s"), std::string::npos) << outcome.err;
    EXPECT_TRUE(printer.receivedSoFar() == job);
}

// ---- failures ---------------------------------------------------------------

TEST(TavikCommand, FailuresEndWithOneLineNamingThePortAndTheLibrarysResult) {
    // Must live as long as the commands below, because the `usb` cases count on finding no
    // printer.
    FakeUsbBus emptyBus;   // no USB printer at all
    // Usage cases use this port too. They must end with 1 and not 2, which shows that the
    // arguments, and a job file to be read, are checked before the port is opened.
    const std::string dead = deadNetworkPort();
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;   // the first line of standard error
    };
    // The name in parentheses is the library function that failed, so it depends on the command as
    // well as the port: with the same dead TCP port, send reports Netportwrite -2 and cut reports
    // ConnectNetPort -3.
    const Case cases[] = {
        {{"send", dead, "-"}, 2, "tavik: " + dead + ": could not be opened (Netportwrite -2)"},
        {{"cut", dead}, 2, "tavik: " + dead + ": could not be opened (ConnectNetPort -3)"},
        {{"send", "com:/nonexistent/tty", "-"}, 2,
         "tavik: com:/nonexistent/tty: could not be opened (comportwrite -1)"},
        {{"feed", "com:/nonexistent/tty", "2"}, 2,
         "tavik: com:/nonexistent/tty: could not be opened (OpenComW -1)"},
        {{"send", "lpt:/nonexistent/lp", "-"}, 2,
         "tavik: lpt:/nonexistent/lp: could not be opened (Lptportwrite -1)"},
        {{"cut", "lpt:/nonexistent/lp"}, 2, "tavik: lpt:/nonexistent/lp: could not be opened (OpenLptW -1)"},
        {{"send", "usb", "-"}, 2, "tavik: usb: could not be opened (OpenUsbTO -1)"},
        {{"send", "usb:0483:5740", "-"}, 2, "tavik: usb:0483:5740: could not be opened (usbportwrite -4)"},
        {{"hex", "usb:0483:5740", "1B"}, 2, "tavik: usb:0483:5740: could not be opened (OpenUsbEx -1)"},
        {{"status", "usb", "--timeout", "100"}, 2, "tavik: usb: could not be opened (OpenUsbTO -1)"},
        // Usage.
        {{}, 1, "tavik: no command given"},
        {{"print"}, 1, "tavik: unknown command print"},
        {{"send", "printer", "-"}, 1,
         "tavik: printer: a port is usb, usb:VVVV:PPPP, com:NAME[@BAUD], lpt:NAME or tcp:HOST[:PORT]"},
        {{"send", "usb:0000:5740"}, 1,
         "tavik: usb:0000:5740: a USB printer is usb or usb:VVVV:PPPP (hexadecimal ids from 0001 to ffff)"},
        {{"send", "tcp:127.0.0.1:70000"}, 1,
         "tavik: tcp:127.0.0.1:70000: the TCP port after the host is a number from 1 to 65535"},
        {{"send", "com:COM1@fast"}, 1, "tavik: com:COM1@fast: the baud rate after @ is a number from 50 up"},
        {{"send", dead, "/nonexistent/job.bin"}, 1, "tavik: /nonexistent/job.bin: cannot be read"},
        {{"feed", dead, "0"}, 1, "tavik: feed takes a number of lines from 1 to 100"},
        {{"feed", dead, "101"}, 1, "tavik: feed takes a number of lines from 1 to 100"},
        {{"text", dead, "x", "--codepage", "cp936"}, 1,
         "tavik: --codepage is a Windows code page number (936, 437, 65001, ...)"},
        {{"text", dead, "\xff"}, 1, "tavik: the text is not UTF-8"},
        {{"cut", dead, "--full"}, 1, "tavik: unknown option --full for cut"},
        {{"status", dead, "--timeout"}, 1, "tavik: --timeout needs a value"},
        {{"status", dead, "--timeout", "0"}, 1, "tavik: --timeout is a number of milliseconds from 1 to 3600000"},
        {{"status", "usb:0483:5740"}, 1,
         "tavik: usb:0483:5740: the library reads answers only from usb (a printer opened by its ids is "
         "written to only)"},
        {{"verify", dead}, 1, "tavik: verify PORT --password TEXT [--timeout MS]"},
        {{"verify", dead, "--password", "tab\there"}, 1,
         "tavik: the password is at most 28 characters from space to ~ (ASCII)"},
        {{"verify", dead, "--password", std::string(29, 'x')}, 1,
         "tavik: the password is at most 28 characters from space to ~ (ASCII)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // No input is given, so "send -" reads an empty job and meets its end at once.
        const Outcome outcome = runTavik(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.out, "");
        // One line; usage errors add a pointer to the help.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        // Only the beginning is compared, since a usage error carries more text on the same line.
        EXPECT_EQ(outcome.err.substr(0, c.message.size()), c.message);
        // When the port fails nothing may follow the message, so here the whole output is
        // compared.
        if (c.exitCode != 1) {
            EXPECT_EQ(outcome.err, c.message + "\n");
        }
    }
}

TEST(TavikCommand, HexTextTheLibraryRefusesIsAUsageErrorAndSendsNothing) {
    // A comma, a 0x prefix, a letter beyond F and blanks without any digit. Blanks between digits
    // are fine, as "1B 40 0A" in the writing cases shows.
    for (const char* text : {"1B,40", "0x1B", "1G", "  "}) {
        SCOPED_TRACE(text);
        NetworkPrinter printer;
        const Outcome outcome = runTavik({"hex", printer.port(), text});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.err.find(printer.port() + ": not hexadecimal text"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("(SendHexByStringA -2)"), std::string::npos) << outcome.err;
        // The record is empty whether the command connected and sent nothing or never connected;
        // in the second case this waits the full 5 seconds before it returns.
        EXPECT_EQ(printer.received(), "");
    }
}

TEST(TavikCommand, HelpDocumentsTheExitStatuses) {
    const Outcome outcome = runTavik({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    // The leading blanks belong to the search text, so a digit elsewhere in the help does not
    // count as a status line.
    for (const char* line : {"  0  success", "  1  usage", "  2  the port could not be opened",
                             "  3  writing or reading failed", "  4  the printer answered that it is not ready",
                             "  5  no answer within the time-out", "tcp:HOST[:PORT]", "com:NAME[@BAUD]"}) {
        EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
    }
}

// ---- status -----------------------------------------------------------------

const std::string kDleEot[5] = {"", bytes({0x10, 0x04, 0x01}), bytes({0x10, 0x04, 0x02}),
                                bytes({0x10, 0x04, 0x03}), bytes({0x10, 0x04, 0x04})};

// A serial ESC/POS printer answering DLE EOT 1 to 4 with the bytes given.
tavik::cli::testing::Firmware escPosPrinter(int printer, int offline, int error, int paper) {
    // All four requests are three bytes long and differ in the last, so none is the beginning of
    // another and the order in which the rule tries them does not matter. A request that has
    // arrived only in part stays pending until the rest comes.
    return answering({{kDleEot[1], bytes({printer})}, {kDleEot[2], bytes({offline})},
                      {kDleEot[3], bytes({error})}, {kDleEot[4], bytes({paper})}});
}

TEST(TavikCommand, StatusAsksTheFourRealTimeStatusesAndSaysWhetherThePrinterIsReady) {
    struct Case {
        const char* name;
        int answers[4];
        int exitCode;
        std::vector<std::string> lines;
    };
    // 0x12 is the answer with nothing to report; the other values add bits to it. In the first
    // answer 0x08 means offline. In the second 0x04 is the open cover and 0x08 the feed button. In
    // the third 0x08 is the cutter, 0x20 an unrecoverable and 0x40 a recoverable error. In the
    // fourth 0x0C is paper near its end and 0x60 paper out, so 0x7E = 0x12 + 0x0C + 0x60 reports
    // both. Paper near its end alone leaves the printer ready.
    const Case cases[] = {
        {"ready", {0x12, 0x12, 0x12, 0x12}, 0,
         {"answer: 12 12 12 12", "printer: online", "cover open: no", "paper fed by the button: no",
          "paper near end: no", "paper out: no", "recoverable error: no", "unrecoverable error: no",
          "cutter error: no", "error: no", "status: ready"}},
        {"paper near its end", {0x12, 0x12, 0x12, 0x1E}, 0, {"paper near end: yes", "status: ready"}},
        {"paper out", {0x1A, 0x32, 0x12, 0x7E}, 4,
         {"answer: 1A 32 12 7E", "printer: offline", "paper near end: yes", "paper out: yes", "cover open: no",
          "status: not ready"}},
        {"cover open", {0x1A, 0x16, 0x12, 0x12}, 4,
         {"printer: offline", "cover open: yes", "paper out: no", "status: not ready"}},
        {"feeding by the button", {0x1A, 0x1A, 0x12, 0x12}, 4, {"paper fed by the button: yes"}},
        {"cutter jammed", {0x1A, 0x52, 0x1A, 0x12}, 4,
         {"cutter error: yes", "recoverable error: no", "error: yes", "status: not ready"}},
        {"head too hot", {0x1A, 0x52, 0x52, 0x12}, 4, {"recoverable error: yes", "unrecoverable error: no"}},
        {"broken", {0x1A, 0x52, 0x32, 0x12}, 4, {"unrecoverable error: yes", "status: not ready"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPrinter printer(escPosPrinter(c.answers[0], c.answers[1], c.answers[2], c.answers[3]));
        const Outcome outcome = runTavik({"status", printer.port()});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // Each line is looked for on its own, so a case lists just those that matter to it. The
        // added newline makes the line's end part of the match.
        for (const std::string& line : c.lines)
            EXPECT_NE(outcome.out.find(line + "\n"), std::string::npos) << line << "\n" << outcome.out;
        // All four requests must be sent even if the first answer already says offline, because
        // the later ones give the reason.
        EXPECT_EQ(printer.receivedSoFar(), kDleEot[1] + kDleEot[2] + kDleEot[3] + kDleEot[4]);
    }
}

TEST(TavikCommand, StatusWithoutAnAnswerIsNoAnswerWithinTheTimeOut) {
    {
        SerialPrinter silent;
        // The clock covers the whole run of the program, start-up included, so only a lower limit
        // can be checked.
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = runTavik({"status", silent.port(), "--timeout", "300"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(outcome.exitCode, 5);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "tavik: " + silent.port() + ": no answer within 300 ms (ReadCom 0)\n");
        EXPECT_GE(seconds, 0.3);
        EXPECT_EQ(silent.receivedSoFar(), kDleEot[1]);   // it stops at the first unanswered request
    }
    {
        // Answers the first request and no other, so the wait that runs out is the second one, and
        // the message has to name DLE EOT 2.
        SerialPrinter halfDeaf(answering({{kDleEot[1], bytes({0x12})}}));
        const Outcome outcome = runTavik({"status", halfDeaf.port(), "--timeout=200"});
        EXPECT_EQ(outcome.exitCode, 5);
        EXPECT_EQ(outcome.err, "tavik: " + halfDeaf.port() + ": no answer within 200 ms to DLE EOT 2 (ReadCom 0)\n");
    }
    {
        // The same silence over TCP: the library reports it through another function and with -1
        // instead of 0, yet the exit status must again be 5.
        NetworkPrinter silent;
        const Outcome outcome = runTavik({"status", silent.port(), "--tspl", "--timeout", "300"});
        EXPECT_EQ(outcome.exitCode, 5);
        EXPECT_EQ(outcome.err, "tavik: " + silent.port() + ": no answer within 300 ms (ReadFromNetPort -1)\n");
    }
}

TEST(TavikCommand, TsplStatusDecodesTheAnswerToEscBangQuestionMark) {
    struct Case {
        int answer;
        int exitCode;
        std::vector<std::string> lines;
    };
    // Each condition has its own bit, and 0x0C = 0x04 + 0x08 shows that two are reported together.
    // 0x20, printing, is the one bit here that leaves the printer ready. 0x00 is a real answer and
    // must not be taken for a missing one.
    const Case cases[] = {
        {0x00, 0, {"answer: 00", "head open: no", "paper jam: no", "out of paper: no", "out of ribbon: no",
                   "paused: no", "printing: no", "other error: no", "status: ready"}},
        {0x20, 0, {"printing: yes", "status: ready"}},
        {0x01, 4, {"head open: yes", "status: not ready"}},
        {0x02, 4, {"paper jam: yes"}},
        {0x04, 4, {"out of paper: yes", "head open: no"}},
        {0x08, 4, {"out of ribbon: yes"}},
        {0x10, 4, {"paused: yes"}},
        {0x80, 4, {"other error: yes"}},
        {0x0C, 4, {"out of paper: yes", "out of ribbon: yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The rule removes the request from the pending bytes and answers with a single byte,
        // which may be zero.
        NetworkPrinter printer(answering({{bytes({0x1B, '!', '?'}), bytes({c.answer})}}));
        const Outcome outcome = runTavik({"status", printer.port(), "--tspl"});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(outcome.out.find(line + "\n"), std::string::npos) << line << "\n" << outcome.out;
        // Exactly one request, with nothing sent before or after it.
        EXPECT_EQ(printer.received(), bytes({0x1B, '!', '?'}));
    }
}

TEST(TavikCommand, EscPosStatusOverTheNetwork) {
    // The same rule that serves the serial printer, now behind a socket: the four requests and
    // their decoding must not depend on the kind of port.
    NetworkPrinter printer(escPosPrinter(0x12, 0x12, 0x12, 0x12));
    const Outcome outcome = runTavik({"status", printer.port()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("status: ready\n"), std::string::npos);
    EXPECT_EQ(printer.received(), kDleEot[1] + kDleEot[2] + kDleEot[3] + kDleEot[4]);
}

// ---- verification -------------------------------------------------------------

// The printer's half of the handshake, as its firmware computes it.
unsigned char crc8(const std::string& data) {
    // Works from the lowest bit up: each step shifts right and, if the bit shifted out was 1,
    // mixes in 0x8C. The single byte 0x01 goes through 8C, 46, 23, 9D, C2, 61, BC and ends as 5E.
    // No data gives 0.
    unsigned char crc = 0;
    for (char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<unsigned char>((crc >> 1) ^ 0x8C) : crc >> 1;
    }
    return crc;
}

// Both sides can compute the reply from the challenge and the password, so the password itself is
// not sent. For the challenge 01 and the password "A": a = 5E, s = 5A + 41 = 9B, k = 18 xor 5E =
// 46, and the one reply byte is (01 + 0 + 9B) xor 46 = DA.
std::string replyTo(const std::string& challenge, const std::string& password) {
    const unsigned char a = crc8(challenge);
    unsigned char s = 0x5A;
    // The sum is cut to one byte at every step, so a long password wraps round instead of
    // overflowing.
    for (char c : password) s = static_cast<unsigned char>(s + static_cast<unsigned char>(c));
    const unsigned char k = static_cast<unsigned char>(crc8(password) ^ a);
    // The challenge backwards; the reply therefore has the challenge's length.
    std::string reply(challenge.rbegin(), challenge.rend());
    for (std::size_t i = 0; i < reply.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(reply[i] + i);
        // Bytes at even positions take the password's sum, those at odd positions the challenge's
        // CRC. The cast wraps at 256 before the final xor.
        c = static_cast<unsigned char>(c + ((i % 2) ? a : s));
        reply[i] = static_cast<char>(c ^ k);
    }
    return reply;
}

// Both packets of the handshake begin with these nine bytes; the byte after them tells which it
// is, 2 for the validation and 3 for the confirmation.
const std::string kVerificationPrefix = bytes({0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15});

tavik::cli::testing::Firmware verifyingPrinter(const std::string& storedPassword) {
    return [storedPassword](std::string& pending) -> std::string {
        // The length at index 10 may be read only once 11 bytes are there. Returning an empty
        // answer without erasing leaves the bytes pending, so a packet that arrives in pieces is
        // tried again when more comes. A confirmation has 3 at index 9 and gets no answer.
        if (pending.size() < 11 || pending.compare(0, 9, kVerificationPrefix) != 0 || pending[9] != 2) return "";
        // The cast keeps a length above 127 from turning negative where char is signed.
        const std::size_t n = static_cast<unsigned char>(pending[10]);
        if (pending.size() < 11 + n) return "";
        const std::string challenge = pending.substr(11, n);
        // Just this packet is removed; anything that follows it stays for the next call.
        pending.erase(0, 11 + n);
        return replyTo(challenge, storedPassword);
    };
}

TEST(TavikCommand, VerifyRunsTheHandshakeAndConfirmsOnlyARightAnswer) {
    {
        NetworkPrinter printer(verifyingPrinter("s3cret PIN"));
        const Outcome outcome = runTavik({"verify", printer.port(), "--password", "s3cret PIN"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.out, printer.port() + ": verified\n");
        // The validation packet, then the confirmation carrying the CRC-8 of
        // the reply the printer gave.
        const std::string got = printer.received();
        // An assertion rather than an expectation, because the code below indexes into the record
        // and must not run on a shorter one.
        ASSERT_GE(got.size(), 11u);
        const std::size_t n = static_cast<unsigned char>(got[10]);
        // 11 + n bytes of validation and 14 of confirmation: the nine-byte prefix, the 3, the CRC,
        // and three more that are not checked here.
        ASSERT_EQ(got.size(), 11 + n + 14);
        EXPECT_EQ(got.substr(0, 10), kVerificationPrefix + bytes({2}));
        EXPECT_EQ(got.substr(11 + n, 10), kVerificationPrefix + bytes({3}));
        // The challenge is taken from the record, since the test does not choose it, and the
        // expected reply is computed afresh from it.
        EXPECT_EQ(static_cast<unsigned char>(got[11 + n + 10]), crc8(replyTo(got.substr(11, n), "s3cret PIN")));
    }
    {
        // The printer answers in the right form but from a different password, so the reply has
        // the right length and the wrong content. That is status 4, and the finding goes to
        // standard output.
        NetworkPrinter printer(verifyingPrinter("another one"));
        const Outcome outcome = runTavik({"verify", printer.port(), "--password", "s3cret PIN"});
        EXPECT_EQ(outcome.exitCode, 4);
        EXPECT_EQ(outcome.out, printer.port() + ": not verified: the answer does not match the password\n");
        const std::string got = printer.received();
        ASSERT_GE(got.size(), 11u);
        // The validation packet is all that may have arrived.
        EXPECT_EQ(got.size(), 11u + static_cast<unsigned char>(got[10])) << "no confirmation after a wrong answer";
    }
    {
        // No answer at all must be told apart from a wrong one: status 5 instead of 4.
        SerialPrinter silent;
        const Outcome outcome = runTavik({"verify", silent.port(), "--password", "pw", "--timeout", "200"});
        EXPECT_EQ(outcome.exitCode, 5);
        EXPECT_EQ(outcome.err, "tavik: " + silent.port() + ": no answer within 200 ms (ReadCom 0)\n");
    }
}

// ---- USB ----------------------------------------------------------------------

TEST(TavikCommand, ListShowsUsbPrintersAndThePortsThatExist) {
    FakeUsbBus bus;
    bus.plug(0x04b8, 0x0202);             // a vendor the library does not look for
    // Plugged in before 1FC9, so among the supported vendors this is the first, the one that plain
    // `usb` stands for.
    bus.plug(0x0483, 0x5740, "A1B2");     // the printer of `usb`
    bus.plug(0x1FC9, 0x2016);
    bus.plug(0x0416, 0x5011);             // its ids cannot be read
    // 1-4 is the fourth printer plugged in. Without its vendor file the ids count as unknown
    // although the product file is still there, and the printer must be listed all the same.
    std::filesystem::remove(bus.root() + "/sys/devices/pci0000:00/usb1/1-4/idVendor");
    // Serial ports: a USB adapter and a UART; ttyS1 is listed by its driver
    // without a UART behind it.  A parallel printer port lp0.
    const std::string sys = bus.root() + "/sys", dev = bus.root() + "/dev";
    // A port is listed only if it has both a device entry in the class folder and a node under
    // dev, so each name gets both. ttyS1 must then drop out by its type alone.
    for (const char* tty : {"ttyS0", "ttyS1", "ttyUSB0"}) {
        std::filesystem::create_directories(sys + "/class/tty/" + tty + "/device");
        // An empty file will do as the node: listing checks that it exists and does not open it.
        std::ofstream(dev + "/" + tty) << "";
    }
    // ttyUSB0 gets no type file, which must not keep it off the list; only a type that reads 0
    // does.
    FakeUsbBus::writeFile(sys + "/class/tty/ttyS0/type", "4");
    FakeUsbBus::writeFile(sys + "/class/tty/ttyS1/type", "0");
    std::filesystem::create_directories(sys + "/class/tty/tty1");   // a console, no device
    // The printer class counts from 0 and LPT names from 1, so lp0 has to appear as LPT1.
    std::filesystem::create_directories(sys + "/class/printer/lp0");
    std::ofstream(dev + "/lp0") << "";

    const Outcome outcome = runTavik({"list"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // The whole output is compared, which also fixes the order (USB, serial, parallel), the
    // lower-case ids and the first column's width of 17 characters.
    EXPECT_EQ(outcome.out,
              "usb:04b8:0202    " + dev + "/usb/lp0 (vendor not supported)\n"
              "usb:0483:5740    " + dev + "/usb/lp1 (supported vendor, the printer of usb)\n"
              "usb:1fc9:2016    " + dev + "/usb/lp2 (supported vendor)\n"
              "usb:?:?          " + dev + "/usb/lp3 (its ids cannot be read)\n"
              "com:ttyS0        " + dev + "/ttyS0\n"
              "com:ttyUSB0      " + dev + "/ttyUSB0\n"
              "lpt:LPT1         " + dev + "/lp0\n");
}

TEST(TavikCommand, ListWithNothingAttachedSucceedsSilently) {
    // The fake trees also keep the machine's own serial and parallel ports out of the list;
    // without them the result would depend on where the test runs.
    FakeUsbBus bus;
    const Outcome outcome = runTavik({"list"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

TEST(TavikCommand, SendReachesTheUsbPrinterNamedByItsIdsOrTheFirstSupported) {
    FakeUsbBus bus;
    // The unsupported printer is plugged in first, so plain `usb` has to pass over it to reach
    // `first`.
    auto& other = bus.plug(0x04b8, 0x0202);
    auto& first = bus.plug(0x0416, 0x5011);
    auto& second = bus.plug(0x0483, 0x5740);
    // More than the 65535 bytes of one write piece, so the job needs a second piece of 4465 bytes.
    const std::string job = jobBytes(70000);
    const TempFile file(job);

    // The printer takes the job while it is being sent.
    std::string got;
    // Runs beside the command so that the job is taken while it is being sent. `got` belongs to
    // this thread until the join and may be read only after it.
    std::thread printer([&] { got = second.receive(1000); });
    Outcome outcome = runTavik({"send", "usb:0483:5740", file.path()});
    printer.join();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(got == job);

    // The ids are in upper case here and must still match. Named this way, even a printer of an
    // unsupported vendor can be written to.
    outcome = runTavik({"send", "usb:04B8:0202", "-"}, {"\x1b@ids", false, 60});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(other.receive(), "\x1b@ids");

    outcome = runTavik({"send", "usb", "-"}, {"\x1b@first", false, 60});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    outcome = runTavik({"cut", "usb", "--partial"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // Two commands went to this printer before it is read, so both arrive in one piece, in the
    // order they were run.
    EXPECT_EQ(first.receive(), "\x1b@first" + bytes({0x1D, 0x56, 0x01}));
    // The job was taken out earlier; nothing more may have reached this printer from the commands
    // that followed.
    EXPECT_EQ(second.receive(10), "");
}

TEST(TavikCommand, StatusReadsTheAnswersOfTheFirstSupportedUsbPrinter) {
    FakeUsbBus bus;
    auto& printer = bus.plug(0x0483, 0x5740);
    // The printer answers each DLE EOT n once it has arrived: online, cover
    // open, no error, paper present.
    std::string requests;
    // Takes the printer's part: one answer per request, and none before its request has arrived,
    // so the command cannot pass by reading answers sent in advance.
    std::thread firmware([&] {
        for (const char answer : {'\x1A', '\x16', '\x12', '\x12'}) {
            const std::string request = printer.receiveAtLeast(3, std::chrono::seconds(3));
            requests += request;
            // A short request means that the command stopped asking. Leaving here lets the join
            // below finish, and the comparison of `requests` then shows what was missing.
            if (request.size() != 3) return;
            printer.send(std::string(1, answer));
        }
    });
    const Outcome outcome = runTavik({"status", "usb"});
    // The thread writes to `requests`, so it must have ended before the comparison below.
    firmware.join();
    // The first answer says offline and the second cover open, so the status was read properly but
    // the printer is not ready.
    EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
    EXPECT_NE(outcome.out.find("answer: 1A 16 12 12\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("cover open: yes\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(requests, kDleEot[1] + kDleEot[2] + kDleEot[3] + kDleEot[4]);
}

}  // namespace
